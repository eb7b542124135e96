/*
 * Lays out the about box at fixed places measured in twips and then fills in the program's
 * details. The constructor builds the standard part, adds a section for the results pages and one
 * for the verifier key when it is given something to show there, and makes the window taller by
 * the height of each. Load runs last, because it writes into labels that must exist by then. The
 * addresses and the key are copied in at construction, so an open box does not follow later
 * changes.
 */
#include "app/frmAbout.h"

#include "app/FormFont.h"
#include "app/Twips.h"
#include "app/VersionInfo.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVersionNumber>

namespace {

// The parent owns the label. Plain text keeps a text that looks like markup from being read as
// such.
QLabel* label(QWidget* parent, const char* name, const QString& text, QRect geometry) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setTextFormat(Qt::PlainText);
    l->setGeometry(geometry);
    return l;
}

} // namespace

namespace {
// The box's own height; the pages' section goes below it.
constexpr int BoxHeightTwips = 3330;
// Room for the heading, the list and the button, which ends 1230 + 315 = 1545 twips below the top
// of the section.
constexpr int PagesHeightTwips = 1650;
// The button of this section ends at 615 + 315 = 930 twips.
constexpr int KeyHeightTwips = 1020;
} // namespace

frmAbout::frmAbout(QWidget* parent, const QStringList& pageAddresses, const QString& pagesProblem,
                   const QString& verifierKey)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("frmAbout"));
    setFont(formFont());
    setWindowTitle(QStringLiteral("О программе"));
    // A problem without addresses also opens the section, to say why there are none.
    const bool pages = !pageAddresses.isEmpty() || !pagesProblem.isEmpty();
    const bool key = !verifierKey.isEmpty();
    // At 96 dpi the plain box is 273 by 222 pixels; with both sections it is 3330 + 1650 + 1020 =
    // 6000 twips, or 400 pixels, high.
    setFixedSize(Twips::toPixels(4095),
                 Twips::toPixels(BoxHeightTwips + (pages ? PagesHeightTwips : 0) +
                                 (key ? KeyHeightTwips : 0)));
    move(Twips::toPixels(4920), Twips::toPixels(2040));

    picIcon = label(this, "picIcon", {}, Twips::rect(120, 120, 480, 480));
    lblTitle =
        label(this, "lblTitle", QStringLiteral("Приложение:"), Twips::rect(930, 60, 2940, 825));
    lblTitle->setWordWrap(true);
    lblTitle->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Sets black for the active, inactive and disabled states alike, whatever text colour the
    // desktop theme has.
    QPalette black = lblTitle->palette();
    black.setColor(QPalette::WindowText, Qt::black);
    lblTitle->setPalette(black);
    lblVersion =
        label(this, "lblVersion", QStringLiteral("Версия:"), Twips::rect(930, 1005, 2940, 225));
    lblAuthor =
        label(this, "lblAuthor", QStringLiteral("Автор:"), Twips::rect(930, 1335, 2460, 930));
    lblAuthor->setWordWrap(true);
    lblAuthor->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblCopyright = label(this, "lblCopyright", {}, Twips::rect(930, 2400, 2940, 225));

    // An etched separator: a grey line with a white one just below it.
    auto* etch = new QFrame(this);
    etch->setObjectName(QStringLiteral("separator"));
    etch->setFrameShape(QFrame::HLine);
    etch->setFrameShadow(QFrame::Sunken);
    // Begins 15 twips above 2760, so that the frame's 45 twips, three pixels at 96 dpi, lie around
    // that height.
    etch->setGeometry(Twips::rect(75, 2760 - 15, 3925, 45));

    cmdOK = new QPushButton(QStringLiteral("OK"), this);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    cmdOK->setGeometry(Twips::rect(1530, 2940, 1035, 315));
    cmdOK->setDefault(true);
    // close() also deletes the box when WA_DeleteOnClose is set, as frmMain::showOnce does.
    connect(cmdOK, &QPushButton::clicked, this, &QDialog::close);

    if (pages) {
        const int top = BoxHeightTwips;
        // One label serves two cases: a one-line heading above the addresses, or the problem
        // itself with 900 twips to wrap in. When both are given, the addresses win and the problem
        // is not shown.
        auto* heading =
            label(this, "lblPages",
                  pageAddresses.isEmpty() ? pagesProblem : QStringLiteral("Страницы результатов:"),
                  Twips::rect(120, top, 3855, pageAddresses.isEmpty() ? 900 : 225));
        heading->setWordWrap(true);
        heading->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        if (!pageAddresses.isEmpty()) {
            txtPageAddresses = new QPlainTextEdit(pageAddresses.join(u'\n'), this);
            txtPageAddresses->setObjectName(QStringLiteral("txtPageAddresses"));
            txtPageAddresses->setReadOnly(true);
            txtPageAddresses->setLineWrapMode(QPlainTextEdit::NoWrap);
            txtPageAddresses->setAccessibleName(QStringLiteral("Адреса страниц результатов"));
            txtPageAddresses->setGeometry(Twips::rect(120, top + 270, 3855, 900));
            cmdCopyAddresses = new QPushButton(QStringLiteral("Копировать"), this);
            cmdCopyAddresses->setObjectName(QStringLiteral("cmdCopyAddresses"));
            cmdCopyAddresses->setGeometry(Twips::rect(2940, top + 1230, 1035, 315));
            // Captured by value: the parameter is a reference and may be gone when the button is
            // clicked.
            connect(cmdCopyAddresses, &QPushButton::clicked, this, [pageAddresses] {
                QGuiApplication::clipboard()->setText(pageAddresses.join(u'\n'));
            });
        }
    }

    if (key) {
        // Directly below the pages' section at 4980 twips, or in its place at 3330 when there is
        // none.
        const int top = BoxHeightTwips + (pages ? PagesHeightTwips : 0);
        label(this, "lblVerifierKey", QStringLiteral("Ключ проверки журнала (для аудитора):"),
              Twips::rect(120, top, 3855, 225));
        txtVerifierKey = new QLineEdit(verifierKey, this);
        txtVerifierKey->setObjectName(QStringLiteral("txtVerifierKey"));
        txtVerifierKey->setReadOnly(true);
        txtVerifierKey->setAccessibleName(QStringLiteral("Ключ проверки журнала"));
        txtVerifierKey->setGeometry(Twips::rect(120, top + 270, 3855, 285));
        cmdCopyKey = new QPushButton(QStringLiteral("Копировать"), this);
        cmdCopyKey->setObjectName(QStringLiteral("cmdCopyKey"));
        cmdCopyKey->setGeometry(Twips::rect(2940, top + 615, 1035, 315));
        connect(cmdCopyKey, &QPushButton::clicked, this,
                [verifierKey] { QGuiApplication::clipboard()->setText(verifierKey); });
    }

    Load();
}

void frmAbout::Load() {
    // The icon is set before the picture below is made from it. Without a parent the box keeps the
    // icon it has.
    setWindowIcon(parentWidget() != nullptr ? parentWidget()->windowIcon() : windowIcon());
    picIcon->setPixmap(windowIcon().pixmap(Twips::toPixels(480), Twips::toPixels(480)));
    lblTitle->setText(VersionInfo::Description);
    // The application's own version goes first, the built-in one stands in when it is empty. Parts
    // that are not given count as 0: "2.1" is shown as 2.1.0.
    const QVersionNumber version = QVersionNumber::fromString(
        QCoreApplication::applicationVersion().isEmpty() ? VersionInfo::Version
                                                         : QCoreApplication::applicationVersion());
    lblVersion->setText(QStringLiteral("Версия:  %1.%2.%3")
                            .arg(version.majorVersion())
                            .arg(version.minorVersion())
                            .arg(version.microVersion()));
    lblAuthor->setText(QStringLiteral("Автор:  ") + VersionInfo::CompanyName);
    lblCopyright->setText(VersionInfo::LegalCopyright);
}
