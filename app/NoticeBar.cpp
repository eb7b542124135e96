/*
 * Builds a coloured strip of text with three buttons, hidden until showFailure() fills it in and
 * shows it. The buttons act on nothing themselves: each click leaves as a signal for the owner to
 * handle. Nothing here hides the bar again, so that is the owner's task too.
 */
#include "app/NoticeBar.h"

#include "app/FormFont.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace {

QPushButton* makeButton(QWidget* parent, const char* name, const QString& caption) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QLatin1String(name));
    // Clicking it leaves the focus where the operator was typing.
    button->setFocusPolicy(Qt::NoFocus);
    button->setFont(formFont(8.25, false));
    return button;
}

} // namespace

NoticeBar::NoticeBar(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("noticeBar"));
    setFrameStyle(QFrame::StyledPanel | QFrame::Plain);
    setFocusPolicy(Qt::NoFocus);
    // A child widget does not fill its background by default, so without this the Window colour
    // set below would not show.
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, QColor(255, 244, 206));
    colours.setColor(QPalette::WindowText, Qt::black);
    setPalette(colours);

    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("noticeText"));
    // Plain text shows characters such as < and & in a failure's text as they are, not as markup.
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setFont(formFont(8.25, false));
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_text->setFocusPolicy(Qt::NoFocus);

    QPushButton* retry = makeButton(this, "noticeRetry", QStringLiteral("Повторить"));
    QPushButton* settings = makeButton(this, "noticeSettings", QStringLiteral("Настройка"));
    QPushButton* without =
        makeButton(this, "noticeWithoutPhone", QStringLiteral("Работать без телефона"));
    connect(retry, &QPushButton::clicked, this, &NoticeBar::retryClicked);
    connect(settings, &QPushButton::clicked, this, &NoticeBar::settingsClicked);
    // m_phone is read at the click, not at connection, so the signal carries the number from the
    // latest showFailure().
    connect(without, &QPushButton::clicked, this, [this] { emit withoutPhoneClicked(m_phone); });

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 4, 6, 4);
    layout->addWidget(m_text, 1);
    layout->addWidget(retry);
    layout->addWidget(settings);
    layout->addWidget(without);
    hide();
}

void NoticeBar::showFailure(int phone, const QString& text) {
    m_phone = phone;
    m_text->setText(text);
    setAccessibleName(text);
    show();
}

QString NoticeBar::text() const {
    return m_text->text();
}
