#include "ui/SetupPage.h"

#include <QLabel>
#include <QLineEdit>

#include <algorithm>

#include "ui/DisplayText.h"
#include "ui/UpDown.h"

namespace quorlan {

namespace {

struct RowDesign {
    const char* captionName;
    const char* caption;
    int editNumber;  // EditN with UpDownN
    int min, max, increment, position;
    const char* rangeName;
    const char* range;
};

// Page order, top to bottom.
constexpr RowDesign kRows[4] = {
    {"Label1", "Ping Time Out (sec)", 2, 1, 60, 1, 1, "Label6", "Range (1-60)"},
    {"Label2", "Packets Per Site", 1, 1, 100, 1, 2, "Label5", "Range (1-100)"},
    {"Label3", "Inter-Packet Delay (msec)", 3, 0, 10000, 100, 100, "Label7", "Range (0-10,000)"},
    {"Label4", "Inter-Site Delay (sec)", 4, 1, 60, 1, 1, "Label8", "Range (1-60)"},
};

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

}  // namespace

SetupPage::SetupPage(QWidget* parent) : QWidget(parent) {
    for (int row = 0; row < 4; ++row) {
        const RowDesign& d = kRows[row];
        const auto e = static_cast<std::size_t>(d.editNumber - 1);
        auto* caption = new QLabel(QString::fromLatin1(d.caption), this);
        caption->setObjectName(QString::fromLatin1(d.captionName));
        caption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QStringLiteral("Edit%1").arg(d.editNumber));
        auto* upDown = new UpDown(edit, d.min, d.max, d.increment, this);
        upDown->setObjectName(QStringLiteral("UpDown%1").arg(d.editNumber));
        upDown->setPosition(d.position);
        connect(upDown, &UpDown::clicked, this, &SetupPage::upDownClicked);
        auto* range = new QLabel(QString::fromLatin1(d.range), this);
        range->setObjectName(QString::fromLatin1(d.rangeName));
        captions_[static_cast<std::size_t>(row)] = caption;
        ranges_[static_cast<std::size_t>(row)] = range;
        edits_[e] = edit;
        upDowns_[e] = upDown;
        editOfRow_[static_cast<std::size_t>(row)] = d.editNumber;
    }
    setTabOrder(edit(1), upDown(1));
    setTabOrder(upDown(1), edit(2));
    setTabOrder(edit(2), edit(3));
    setTabOrder(edit(3), edit(4));
    setTabOrder(edit(4), upDown(2));
    setTabOrder(upDown(2), upDown(3));
    setTabOrder(upDown(3), upDown(4));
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

    for (std::size_t row = 0; row < 4; ++row) {
        const int top = kFirstRowTop + static_cast<int>(row) * pitch;
        const int n = editOfRow_[row];
        captions_[row]->setGeometry(0, top, captionRight, editHeight);
        edit(n)->setGeometry(editLeft, top, kEditWidth, editHeight);
        upDown(n)->setGeometry(editLeft + kEditWidth, top, kUpDownWidth, editHeight);
        const int rangeHeight = ranges_[row]->sizeHint().height();
        // Centred where a 13-pixel label 8 pixels below the row's top has its middle.
        ranges_[row]->setGeometry(rangeLeft, top + kRangeDrop - (rangeHeight - 13) / 2,
                                  ranges_[row]->sizeHint().width(), rangeHeight);
    }
}

void SetupPage::setPositions(const std::array<std::int16_t, 4>& positions) {
    // Order of the interface: UpDown2, UpDown1, UpDown3, UpDown4.
    constexpr int order[4] = {2, 1, 3, 4};
    for (std::size_t i = 0; i < 4; ++i) upDown(order[i])->setPosition(positions[i]);
}

std::array<std::string, 4> SetupPage::editTexts() const {
    return {fromDisplayText(edit(2)->text()), fromDisplayText(edit(1)->text()),
            fromDisplayText(edit(3)->text()), fromDisplayText(edit(4)->text())};
}

}  // namespace quorlan
