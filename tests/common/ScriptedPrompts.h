#pragma once

#include "app/Prompts.h"

#include <deque>
#include <QStringList>
#include <vector>

// Installs itself for its lifetime: records every message box and answers input boxes from a
// queue (an empty queue answers like Cancel).
class ScriptedPrompts final : public Prompts {
public:
    struct Shown {
        QString text;
        QString title;
        Icon icon;
    };
    struct Asked {
        QString prompt;
        QString title;
        QString defaultText;
    };

    ScriptedPrompts() { Prompts::install(this); }
    ~ScriptedPrompts() override { Prompts::install(nullptr); }

    void answer(const QString& reply) { replies.push_back(reply); }
    // The answer to the next question; an empty queue answers Да.
    void confirmWith(bool yes) { confirmations.push_back(yes); }

    void message(const QString& text, const QString& title, Icon icon) override {
        messages.push_back({text, title, icon});
    }
    QString input(const QString& prompt, const QString& title,
                  const QString& defaultText) override {
        inputs.push_back({prompt, title, defaultText});
        if (replies.empty()) {
            return {};
        }
        QString reply = replies.front();
        replies.pop_front();
        return reply;
    }

    // Questions are answered from `confirmations` (an empty queue answers Да).
    bool confirm(const QString& text, const QString& title) override {
        questions.push_back({text, title, Icon::Question});
        if (confirmations.empty()) {
            return true;
        }
        const bool yes = confirmations.front();
        confirmations.pop_front();
        return yes;
    }

    std::vector<Shown> messages;
    std::vector<Shown> questions;
    std::deque<bool> confirmations;
    std::vector<Asked> inputs;
    std::deque<QString> replies;
};
