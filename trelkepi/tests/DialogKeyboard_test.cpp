// The dialogs for a person on the keyboard or with a screen reader: every button without a
// text has a name and a tool tip, and Tab walks the controls in reading order.
#include "AddTrustedSiteDialog.h"
#include "CertificateErrorDialog.h"
#include "CertificateViewer.h"

#include "CertificateMaker.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QTabWidget>

#include <functional>
#include <memory>

namespace {

/// The widgets Tab reaches from the dialog, in the order it reaches them.
std::vector<QWidget*> TabChain(QWidget* dialog)
{
    std::vector<QWidget*> chain;
    for (QWidget* widget = dialog->nextInFocusChain(); widget && widget != dialog; widget = widget->nextInFocusChain()) {
        // A widget with a focus proxy (a tab widget's tab bar) hands its focus on.
        if ((widget->focusPolicy() & Qt::TabFocus) && widget->isVisible() && widget->isEnabled() &&
            !widget->focusProxy())
            chain.push_back(widget);
    }
    return chain;
}

QString Name(QWidget* widget)
{
    if (!widget->objectName().isEmpty())
        return widget->objectName();
    auto* button = qobject_cast<QAbstractButton*>(widget);
    return button ? button->text() : QString::fromLatin1(widget->metaObject()->className());
}

/// Reading order: each widget is on a lower line than the one before, or on the same line
/// further right.
QString ReadingOrderFault(QWidget* dialog, const std::vector<QWidget*>& chain)
{
    for (size_t i = 1; i < chain.size(); ++i) {
        const QRect before(chain[i - 1]->mapTo(dialog, QPoint()), chain[i - 1]->size());
        const QRect next(chain[i]->mapTo(dialog, QPoint()), chain[i]->size());
        const bool lowerLine = next.top() >= before.center().y();
        const bool sameLineRight = next.top() < before.bottom() && next.left() > before.left();
        if (!lowerLine && !sameLineRight)
            return Name(chain[i - 1]) + " before " + Name(chain[i]);
    }
    return QString();
}

class DialogKeyboardTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { QCoreApplication::setApplicationName("Trelk Endpoint Inspector"); }
};

TEST_F(DialogKeyboardTest, ButtonsAreNamedAndTabFollowsTheReadingOrder)
{
    CertificateMaker maker;
    const QSslCertificate certificate = maker.Make("keys", CertificateMaker::Spec{}).Qt();
    struct Case {
        const char* name;
        std::function<std::unique_ptr<QDialog>()> make;
        int viewerTab;  // -1: not the viewer
        QStringList reached;  // widgets Tab must reach (buttons of a box by their text)
    };
    const std::vector<Case> cases = {
        {"trusted-site question", [] { return std::make_unique<AddTrustedSiteDialog>(nullptr, false, "https://gw"); },
         -1, {"btnAlwaysAllow", "btnAllowForSession", "btnDoNotAllow"}},
        {"network access question", [] { return std::make_unique<AddTrustedSiteDialog>(nullptr, true, "https://gw"); },
         -1, {"btnAlwaysAllow", "btnAllowForSession", "btnDoNotAllow"}},
        {"certificate warning",
         [&] { return std::make_unique<CertificateErrorDialog>("- Host name mismatch\n", certificate, QUrl("https://gw"),
                                                               nullptr); },
         -1, {"pushButton", "&Yes", "&No"}},
        {"viewer, general page", [&] { return std::make_unique<CertificateViewer>(certificate, nullptr); }, 0,
         {"qt_tabwidget_tabbar", "certPurpose"}},
        {"viewer, details page", [&] { return std::make_unique<CertificateViewer>(certificate, nullptr); }, 1,
         {"qt_tabwidget_tabbar", "certFields", "fieldDetails"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<QDialog> dialog = c.make();
        if (c.viewerTab >= 0)
            dialog->findChild<QTabWidget*>("tabWidget")->setCurrentIndex(c.viewerTab);
        dialog->show();

        // The buttons of the forms (Qt's own parts, such as a table's corner, have no name).
        for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
            if (!button->text().isEmpty() || !button->isVisible() || button->objectName().isEmpty())
                continue;
            EXPECT_FALSE(button->accessibleName().isEmpty()) << Name(button).toStdString();
            EXPECT_FALSE(button->toolTip().isEmpty()) << Name(button).toStdString();
        }

        const std::vector<QWidget*> chain = TabChain(dialog.get());
        QStringList names;
        for (QWidget* widget : chain)
            names << Name(widget);
        for (const QString& name : c.reached)
            EXPECT_TRUE(names.contains(name)) << name.toStdString() << " in " << names.join(", ").toStdString();
        EXPECT_EQ(ReadingOrderFault(dialog.get(), chain).toStdString(), "") << names.join(", ").toStdString();
    }
}

}  // namespace
