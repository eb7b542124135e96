#pragma once

#include "app/Prompts.h"

// Message boxes and input boxes as real dialogs, with Russian buttons whatever the locale.
class DialogPrompts final : public Prompts {
public:
    void message(const QString& text, const QString& title, Icon icon) override;
    QString input(const QString& prompt, const QString& title, const QString& defaultText) override;
    bool confirm(const QString& text, const QString& title) override;
};
