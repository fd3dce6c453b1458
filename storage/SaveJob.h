#pragma once

#include "storage/Folder.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// One save as the ways of saving see it.
struct SaveJob
{
    const QString &path;  // as the user gave it, for the messages
    const Folder &folder; // where the file's name lives, links followed
    const QByteArray &name;
    QByteArrayView bytes;
};
