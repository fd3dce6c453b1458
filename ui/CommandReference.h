#pragma once

#include <QByteArray>
#include <QList>

// The fixed summary of the ten script commands shown beside the editing area.
// Several lines end with a blank on purpose.
QList<QByteArray> CommandReferenceLines();
