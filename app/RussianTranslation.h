#pragma once

class QCoreApplication;

// Loads Qt's own Russian texts (standard buttons, context menus) whatever the system locale.
// False when the translation is not installed; the program's own texts are Russian anyway.
bool installRussianTranslation(QCoreApplication& app);
