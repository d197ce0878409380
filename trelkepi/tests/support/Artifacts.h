#pragma once
// Screenshots and other files a test leaves for a person to look at, under
// <build>/test-artifacts.

#include <QDir>
#include <QPixmap>
#include <QString>

inline QString SaveArtifact(const QPixmap& picture, const QString& name)
{
    const QString folder = QStringLiteral(TRELK_BINARY_DIR "/test-artifacts");
    QDir().mkpath(folder);
    const QString path = folder + "/" + name + ".png";
    picture.save(path, "PNG");
    return path;
}
