/*
 * Builds each page once as a single block of HTML and derives its security policy from the same
 * style and script text. The constructor fills the table and page() only looks paths up in it, so
 * a returned pointer stays good while the WebPages object lives unchanged.
 */
#include "web/WebPages.h"

#include <QCryptographicHash>
#include <QFile>

// Resources of a static library are registered by hand.
static void initWebResources() {
    // Q_INIT_RESOURCE cannot be used inside a namespace, so this function stands outside the one
    // below.
    Q_INIT_RESOURCE(web);
}

namespace {

const QByteArray StyleMark = "<!--style-->";
const QByteArray ScriptMark = "<!--script-->";

QByteArray resource(const QString& name) {
    QFile file(QStringLiteral(":/web/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The hash must cover exactly the bytes between the tags: a single space or line break added there
// in build() would make the browser refuse the block.
QByteArray hashSource(const QByteArray& text) {
    return "'sha256-" + QCryptographicHash::hash(text, QCryptographicHash::Sha256).toBase64() + "'";
}

WebPages::Page build(const QString& name) {
    const QByteArray style = resource(QStringLiteral("common.css")) + resource(name + ".css");
    const QByteArray script = resource(QStringLiteral("common.js")) + resource(name + ".js");
    QByteArray html = resource(name + ".html");
    html.replace(StyleMark, "<style>" + style + "</style>");
    html.replace(ScriptMark, "<script>" + script + "</script>");
    const QByteArray policy = "default-src 'none'; script-src " + hashSource(script) +
                              "; style-src " + hashSource(style) +
                              "; connect-src 'self'; img-src data:; base-uri 'none'; "
                              "form-action 'none'";
    return {html, policy};
}

} // namespace

WebPages::WebPages() {
    initWebResources();
    m_pages.insert("/overlay", build(QStringLiteral("overlay")));
    m_pages.insert("/board", build(QStringLiteral("board")));
}

const WebPages::Page* WebPages::page(const QByteArray& path) const {
    const auto it = m_pages.constFind(path);
    return it == m_pages.constEnd() ? nullptr : &*it;
}
