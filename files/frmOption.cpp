/*
 * Gives the settings dialog its object name and window title.
 */
#include "frmOption.h"

frmOption::frmOption(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmOption"));
    setWindowTitle(QStringLiteral("Настройки"));
}
