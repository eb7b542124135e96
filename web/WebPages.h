#pragma once

#include <QByteArray>
#include <QHash>

// The pages as the server sends them, put together once from the program's resources: each
// page's markup with its style and script inline, and a content security policy that lets run
// exactly those (by their hashes) and lets the page talk to this server only. Nothing is ever
// fetched from elsewhere: venues are often offline.
class WebPages {
public:
    struct Page {
        QByteArray html;
        QByteArray policy; // the Content-Security-Policy header's value
    };

    WebPages();
    // The page at path ("/overlay", "/board"); nullptr for any other path.
    const Page* page(const QByteArray& path) const;

private:
    QHash<QByteArray, Page> m_pages;
};
