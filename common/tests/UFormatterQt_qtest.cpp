// The desktop program's Qt argument types in the formatter.
#include <gtest/gtest.h>

#include <QString>
#include <QUrl>

#include "UFormatter.h"

namespace {

TEST(UFormatterQt, QtTextsAsUtf8)
{
    EXPECT_STREQ(formatMessage("%1, %2", "Label:", QString::fromUtf8("caf\xc3\xa9 50%")).str(),
                 "Label:, caf\xc3\xa9 50%");
    EXPECT_STREQ(formatMessage("Open", QUrl("https://gw.example/a b?x=1")).str(),
                 "Open, https://gw.example/a b?x=1");
    EXPECT_STREQ(UFormatter("[%1]").arg(QString()).str(), "[]");
}

}  // namespace
