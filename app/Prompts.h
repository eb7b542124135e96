#pragma once

#include <QString>

// Message boxes and input boxes. The program installs one that shows real dialogs; tests
// install one that records what was shown and answers from a script. Without either, messages
// go to standard error and inputs are cancelled, so code without a window still reports.
class Prompts {
public:
    enum class Icon { None, Information, Exclamation, Critical, Question };

    virtual ~Prompts() = default;

    virtual void message(const QString& text, const QString& title, Icon icon) = 0;
    // Cancel gives "".
    virtual QString input(const QString& prompt, const QString& title,
                          const QString& defaultText) = 0;
    // A question answered Да or Нет; true for Да. Without a window to ask in, the answer is Нет.
    virtual bool confirm(const QString& text, const QString& title) {
        message(text, title, Icon::Question);
        return false;
    }

    static Prompts& current();
    // Not owned; nullptr restores the console fallback.
    static void install(Prompts* prompts);
};

// The title of the program's own message boxes.
inline const QString ProgramTitle = QStringLiteral("Quorvel");
