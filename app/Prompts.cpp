/*
 * Keeps one pointer to the installed prompts, which current() reads at each call, so install()
 * takes effect from the next call; the installed object must stay alive until it is replaced.
 */
#include "app/Prompts.h"

#include <cstdio>

namespace {

class ConsolePrompts final : public Prompts {
public:
    void message(const QString& text, const QString& title, Icon) override {
        std::fprintf(stderr, "%s: %s\n", qUtf8Printable(title), qUtf8Printable(text));
    }
    QString input(const QString&, const QString&, const QString&) override { return {}; }
};

Prompts*& installed() {
    static Prompts* prompts = nullptr;
    return prompts;
}

} // namespace

Prompts& Prompts::current() {
    static ConsolePrompts console;
    return installed() != nullptr ? *installed() : console;
}

void Prompts::install(Prompts* prompts) {
    installed() = prompts;
}
