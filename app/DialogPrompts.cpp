/*
 * Asks and tells the user things through modal Qt dialogs that block until they are answered. Each
 * dialog lives on the stack, takes the active window as its parent and has its button texts set by
 * hand, so they do not depend on the toolkit's translations.
 */
#include "app/DialogPrompts.h"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>

namespace {

QMessageBox::Icon boxIcon(Prompts::Icon icon) {
    switch (icon) {
    case Prompts::Icon::Information:
        return QMessageBox::Information;
    case Prompts::Icon::Exclamation:
        return QMessageBox::Warning;
    case Prompts::Icon::Critical:
        return QMessageBox::Critical;
    case Prompts::Icon::Question:
        return QMessageBox::Question;
    case Prompts::Icon::None:
        // None shares the exit below with values outside the enum. Having no default label lets
        // the compiler warn when an icon is added and not mapped.
        break;
    }
    return QMessageBox::NoIcon;
}

} // namespace

void DialogPrompts::message(const QString& text, const QString& title, Icon icon) {
    QString shown = text;
    // Callers may break lines with a carriage return and line feed; the box gets plain line feeds.
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QMessageBox box(boxIcon(icon), title, shown, QMessageBox::Ok, QApplication::activeWindow());
    box.button(QMessageBox::Ok)->setText(QStringLiteral("ОК"));
    box.exec();
}

QString DialogPrompts::input(const QString& prompt, const QString& title,
                             const QString& defaultText) {
    QInputDialog dialog(QApplication::activeWindow());
    dialog.setWindowTitle(title);
    dialog.setLabelText(prompt);
    dialog.setTextValue(defaultText);
    dialog.setOkButtonText(QStringLiteral("ОК"));
    dialog.setCancelButtonText(QStringLiteral("Отмена"));
    // Cancel gives an empty string, so a caller testing for emptiness cannot tell it from OK on an
    // empty field.
    return dialog.exec() == QDialog::Accepted ? dialog.textValue() : QString();
}

bool DialogPrompts::confirm(const QString& text, const QString& title) {
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No,
                    QApplication::activeWindow());
    box.button(QMessageBox::Yes)->setText(QStringLiteral("Да"));
    box.button(QMessageBox::No)->setText(QStringLiteral("Нет"));
    // Enter must not delete by accident.
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}
