// The desktop program's own argument types for UFormatter / formatMessage: a QString gives
// its UTF-8 text, a QUrl its text form (QUrl::toString) in UTF-8. UFormatter.h includes this
// header by itself in code built with Qt Core.
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include "String.h"

inline CString toString(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    return CString(utf8.constData(), utf8.size());
}

inline CString toString(const QUrl& url)
{
    return toString(url.toString());
}
