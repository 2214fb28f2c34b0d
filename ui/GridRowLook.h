#pragma once

#include <QColor>
#include <QIcon>
#include <QPalette>

namespace quorlan {

// How a site row reads at a glance.
enum class RowAlarm { None, Degraded, Down };

struct RowColours {
    QColor background;
    QColor text;
};

// Red for DOWN, amber for degraded, as a tint that suits the palette: pale on a light
// base, deep on a dark one, always with the palette's own text colour, which contrasts
// with its base. Nothing for a plain row: it keeps the view's colours.
RowColours rowColours(RowAlarm alarm, const QPalette& palette);

// The mark of a degraded row's Status cell: a warning triangle, so that degraded does not
// rest on colour alone.
QIcon degradedMark();

// The mark of a held row's Address cell (silenced, acknowledged or in maintenance): a bell
// struck through, as desktops mark "do not disturb".
QIcon heldMark();

}  // namespace quorlan
