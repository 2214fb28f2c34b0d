#include "ui/SetupPage.h"

#include <QLabel>
#include <QLineEdit>

#include <algorithm>

#include "ui/DisplayText.h"
#include "ui/UpDown.h"

namespace quorlan {

namespace {

struct RowDesign {
    const char* name;  // object names are this with Caption, Edit, UpDown and Range
    const char* caption;
    int min, max, increment, position;
    const char* range;
};

// Page order, top to bottom.
constexpr RowDesign kRows[SetupPage::RowCount] = {
    {"timeout", "Ping Time Out (sec)", 1, 60, 1, 1, "Range (1-60)"},
    {"packets", "Packets Per Site", 1, 100, 1, 2, "Range (1-100)"},
    {"packetDelay", "Inter-Packet Delay (msec)", 0, 10000, 100, 100, "Range (0-10,000)"},
    {"siteDelay", "Inter-Site Delay (sec)", 1, 60, 1, 1, "Range (1-60)"},
    {"sitesAtOnce", "Sites at Once", 1, 1024, 1, 1, "Range (1-1024)"},
};

QString partName(const RowDesign& d, const char* part) {
    return QString::fromLatin1(d.name) + QString::fromLatin1(part);
}

// Design positions at the design font; placeRows widens them when the font needs it.
constexpr int kFirstRowTop = 24;
constexpr int kRowPitch = 32;
constexpr int kCaptionRight = 143;
constexpr int kEditLeft = 160;
constexpr int kEditWidth = 65;
constexpr int kEditHeight = 21;
constexpr int kUpDownWidth = 15;
constexpr int kRangeLeft = 264;
constexpr int kRangeDrop = 8;
constexpr int kRowsMargin = 8;

}  // namespace

SetupPage::SetupPage(QWidget* parent) : QWidget(parent) {
    for (std::size_t row = 0; row < RowCount; ++row) {
        const RowDesign& d = kRows[row];
        auto* caption = new QLabel(QString::fromLatin1(d.caption), this);
        caption->setObjectName(partName(d, "Caption"));
        caption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        auto* edit = new QLineEdit(this);
        edit->setObjectName(partName(d, "Edit"));
        auto* upDown = new UpDown(edit, d.min, d.max, d.increment, this);
        upDown->setObjectName(partName(d, "UpDown"));
        upDown->setPosition(d.position);
        connect(upDown, &UpDown::clicked, this, &SetupPage::upDownClicked);
        auto* range = new QLabel(QString::fromLatin1(d.range), this);
        range->setObjectName(partName(d, "Range"));
        captions_[row] = caption;
        ranges_[row] = range;
        edits_[row] = edit;
        upDowns_[row] = upDown;
    }
    // The tab order users of this page know: packets first, then the other edits.
    setTabOrder(edit(Packets), upDown(Packets));
    setTabOrder(upDown(Packets), edit(Timeout));
    setTabOrder(edit(Timeout), edit(PacketDelay));
    setTabOrder(edit(PacketDelay), edit(SiteDelay));
    setTabOrder(edit(SiteDelay), edit(SitesAtOnce));
    setTabOrder(edit(SitesAtOnce), upDown(Timeout));
    setTabOrder(upDown(Timeout), upDown(PacketDelay));
    setTabOrder(upDown(PacketDelay), upDown(SiteDelay));
    setTabOrder(upDown(SiteDelay), upDown(SitesAtOnce));
    placeRows();
}

void SetupPage::showEvent(QShowEvent* event) {
    placeRows();  // the font may have changed since construction
    QWidget::showEvent(event);
}

void SetupPage::placeRows() {
    int captionWidth = 0;
    for (QLabel* c : captions_) captionWidth = std::max(captionWidth, c->sizeHint().width());
    const int captionRight = std::max(kCaptionRight, 8 + captionWidth);
    const int editLeft = captionRight + (kEditLeft - kCaptionRight);
    const int editHeight = std::max(kEditHeight, edits_[0]->sizeHint().height());
    const int pitch = std::max(kRowPitch, editHeight + (kRowPitch - kEditHeight));
    const int rangeLeft = editLeft + (kRangeLeft - kEditLeft);

    QRect extent;
    for (std::size_t row = 0; row < RowCount; ++row) {
        const int top = kFirstRowTop + static_cast<int>(row) * pitch;
        captions_[row]->setGeometry(0, top, captionRight, editHeight);
        edits_[row]->setGeometry(editLeft, top, kEditWidth, editHeight);
        upDowns_[row]->setGeometry(editLeft + kEditWidth, top, kUpDownWidth, editHeight);
        const int rangeHeight = ranges_[row]->sizeHint().height();
        // Centred where a 13-pixel label 8 pixels below the row's top has its middle.
        ranges_[row]->setGeometry(rangeLeft, top + kRangeDrop - (rangeHeight - 13) / 2,
                                  ranges_[row]->sizeHint().width(), rangeHeight);
        extent |= captions_[row]->geometry() | ranges_[row]->geometry() | upDowns_[row]->geometry();
    }
    // What sits beside the rows goes to the right of the widest one, never over it.
    setMinimumSize(extent.right() + kRowsMargin, extent.bottom() + kRowsMargin);
}

void SetupPage::setPositions(const SetupPositions& positions) {
    for (std::size_t row = 0; row < RowCount; ++row) upDowns_[row]->setPosition(positions[row]);
}

SetupTexts SetupPage::editTexts() const {
    SetupTexts texts;
    for (std::size_t row = 0; row < RowCount; ++row) texts[row] = fromDisplayText(edits_[row]->text());
    return texts;
}

}  // namespace quorlan
