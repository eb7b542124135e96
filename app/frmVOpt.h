#pragma once

#include <QWidget>

// The hidden marker form of a running copy; it is loaded, never shown.
class frmVOpt : public QWidget {
    Q_OBJECT
public:
    explicit frmVOpt(QWidget* parent = nullptr)
        : QWidget(parent, Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                              Qt::WindowCloseButtonHint) {
        setObjectName(QStringLiteral("frmVOpt"));
        setWindowTitle(QStringLiteral("VOpt"));
    }
};
