#pragma once

#include <QFrame>

class QLabel;
class QPushButton;

// A bar above the results that says why the phone is not there and offers what can be done:
// try again, open the settings, or run without the phone. It never takes the focus from what
// the operator is typing, and stays until the phone answers or the operator chooses.
class NoticeBar : public QFrame {
    Q_OBJECT
public:
    explicit NoticeBar(QWidget* parent = nullptr);

    // The phone of the notice: 1 for [Phone], n for [Phone<n>].
    void showFailure(int phone, const QString& text);
    int phone() const { return m_phone; }
    QString text() const;

signals:
    void retryClicked();
    void settingsClicked();
    void withoutPhoneClicked(int phone);

private:
    QLabel* m_text = nullptr;
    int m_phone = 1;
};
