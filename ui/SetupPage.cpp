#include "ui/SetupPage.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

#include <algorithm>

#include "settings/Settings.h"
#include "ui/DisplayText.h"
#include "ui/UpDown.h"

namespace quorlan {

namespace {

struct RowDesign {
    const char* name;  // object names are this with Caption, Edit, UpDown and Range
    int increment, position;
    const char* range;
    const char* toolTip;
};

// Page order: the four timing rows, then the group's rows top to bottom. Captions and
// limits are the settings' own (kSettingRows).
constexpr RowDesign kRows[SetupPage::RowCount] = {
    {"timeout", 1, 1, "Range (1-60)", ""},
    {"packets", 1, 2, "Range (1-100)", ""},
    {"packetDelay", 100, 100, "Range (0-10,000)", ""},
    {"siteDelay", 1, 1, "Range (1-60)", ""},
    {"sitesAtOnce", 1, 1, "Range (1-1024)", ""},
    {"downAfter", 1, 1, "Range (1-100)", "Failed visits in a row before a site is DOWN."},
    {"upAfter", 1, 1, "Range (1-100)", "Good visits in a row before a DOWN site is Up again."},
    {"lossWarn", 1, 10, "Range (0-100)", "Percent of the last 100 echoes lost that marks a link degraded; 0 is off."},
    {"rttWarn", 10, 0, "Range (0-10,000)", "Average round trip that marks a link degraded; 0 is off."},
    {"echoesPerSecond", 100, 1000, "Range (1-20,000)",
     "Echo requests sent each second over all sites at once. A high rate floods a slow link."},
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
constexpr int kGap = 12;  // between the seed's rows and the group, and around the group's contents

}  // namespace

SetupPage::SetupPage(QWidget* parent) : QWidget(parent) {
    group_ = new QGroupBox(QStringLiteral("Visits and Warnings"), this);
    group_->setObjectName("setupGroup");
    for (std::size_t row = 0; row < RowCount; ++row) {
        const RowDesign& d = kRows[row];
        const SettingRow& setting = kSettingRows[row];
        QWidget* owner = row >= FirstGroupRow ? static_cast<QWidget*>(group_) : this;
        auto* caption = new QLabel(QString::fromLatin1(setting.caption), owner);
        caption->setObjectName(partName(d, "Caption"));
        caption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        auto* edit = new QLineEdit(owner);
        edit->setObjectName(partName(d, "Edit"));
        if (*d.toolTip) edit->setToolTip(QString::fromLatin1(d.toolTip));
        caption->setBuddy(edit);
        auto* upDown = new UpDown(edit, setting.min, setting.max, d.increment, owner);
        upDown->setObjectName(partName(d, "UpDown"));
        // It draws no focus of its own; the Up and Down keys in its edit do what it does.
        upDown->setFocusPolicy(Qt::NoFocus);
        upDown->setPosition(d.position);
        connect(upDown, &UpDown::clicked, this, &SetupPage::valueChanged);
        // Typing counts like an arrow, so that leaving the page applies what the box shows.
        connect(edit, &QLineEdit::textEdited, this, &SetupPage::valueChanged);
        auto* range = new QLabel(QString::fromLatin1(d.range), owner);
        range->setObjectName(partName(d, "Range"));
        captions_[row] = caption;
        ranges_[row] = range;
        edits_[row] = edit;
        upDowns_[row] = upDown;
    }
    familyCaption_ = new QLabel(QStringLiteral("Address Family"), this);
    familyCaption_->setObjectName("addressFamilyCaption");
    familyCaption_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    family_ = new QComboBox(this);
    family_->setObjectName("addressFamilyCombo");
    family_->addItems({QStringLiteral("Any"), QStringLiteral("IPv4"), QStringLiteral("IPv6")});
    family_->setToolTip(QStringLiteral("Which addresses of a host name are pinged: Any takes the first the name "
                                       "resolves to."));
    familyCaption_->setBuddy(family_);
    // A choice of the user's counts like an arrow; one set by the settings does not.
    connect(family_, &QComboBox::activated, this, &SetupPage::valueChanged);
    // Top to bottom, the seed's rows first.
    for (std::size_t row = 1; row < RowCount; ++row) setTabOrder(edits_[row - 1], edits_[row]);
    setTabOrder(edits_[RowCount - 1], family_);
    placeRows();
}

void SetupPage::focusFirstRow() {
    edits_[Timeout]->setFocus(Qt::TabFocusReason);
    edits_[Timeout]->selectAll();
}

void SetupPage::showEvent(QShowEvent* event) {
    placeRows();  // the font may have changed since construction
    QWidget::showEvent(event);
}

void SetupPage::placeRow(std::size_t row, int left, int top, int captionWidth, int editHeight, int rangeGap) {
    const int editLeft = left + captionWidth + (kEditLeft - kCaptionRight);
    captions_[row]->setGeometry(left, top, captionWidth, editHeight);
    edits_[row]->setGeometry(editLeft, top, kEditWidth, editHeight);
    upDowns_[row]->setGeometry(editLeft + kEditWidth, top, kUpDownWidth, editHeight);
    const int rangeHeight = ranges_[row]->sizeHint().height();
    // Centred where a 13-pixel label 8 pixels below the row's top has its middle.
    ranges_[row]->setGeometry(editLeft + kEditWidth + kUpDownWidth + rangeGap, top + kRangeDrop - (rangeHeight - 13) / 2,
                              ranges_[row]->sizeHint().width(), rangeHeight);
}

void SetupPage::placeRows() {
    const auto widest = [](auto begin, auto end) {
        int width = 0;
        for (auto it = begin; it != end; ++it) width = std::max(width, (*it)->sizeHint().width());
        return width;
    };
    const auto groupBegin = [](auto& parts) { return parts.begin() + FirstGroupRow; };
    const int editHeight = std::max(kEditHeight, edits_[0]->sizeHint().height());
    const int pitch = std::max(kRowPitch, editHeight + (kRowPitch - kEditHeight));

    const int seedCaptionRight = std::max(kCaptionRight, 8 + widest(captions_.begin(), groupBegin(captions_)));
    int seedRight = 0;
    for (std::size_t row = 0; row < FirstGroupRow; ++row) {
        placeRow(row, 0, kFirstRowTop + static_cast<int>(row) * pitch, seedCaptionRight, editHeight,
                 kRangeLeft - kEditLeft - kEditWidth - kUpDownWidth);
        seedRight = std::max(seedRight, ranges_[row]->geometry().right());
    }
    // The address family's choice under the four timing rows, in the room the group leaves.
    const int familyTop = kFirstRowTop + static_cast<int>(FirstGroupRow) * pitch;
    familyCaption_->setGeometry(0, familyTop, seedCaptionRight, editHeight);
    const int familyLeft = seedCaptionRight + (kEditLeft - kCaptionRight);
    family_->setGeometry(familyLeft, familyTop, std::max(kEditWidth + kUpDownWidth, family_->sizeHint().width()),
                         std::max(editHeight, family_->sizeHint().height()));
    seedRight = std::max(seedRight, family_->geometry().right());

    const int groupCaptionWidth = widest(groupBegin(captions_), captions_.end());
    const int groupTop = group_->fontMetrics().height() + kGap / 2;
    int groupRight = 0;
    for (std::size_t row = FirstGroupRow; row < RowCount; ++row) {
        // Closer together than the seed's rows, so that the group fits beside them.
        placeRow(row, kGap / 2, groupTop + static_cast<int>(row - FirstGroupRow) * pitch, groupCaptionWidth,
                 editHeight, kGap / 2);
        groupRight = std::max(groupRight, ranges_[row]->geometry().right());
    }
    const int groupHeight = groupTop + static_cast<int>(RowCount - FirstGroupRow) * pitch;
    group_->setGeometry(seedRight + kGap, GroupTop, groupRight + kGap / 2, groupHeight);
    setMinimumSize(group_->geometry().right() + kGap / 2,
                   std::max(group_->geometry().bottom(), family_->geometry().bottom()) + kGap / 2);
}

void SetupPage::setPositions(const SetupPositions& positions) {
    for (std::size_t row = 0; row < RowCount; ++row) upDowns_[row]->setPosition(positions[row]);
}

void SetupPage::setAddressFamilyText(const std::string& text) {
    const int index = family_->findText(QString::fromStdString(text));
    if (index >= 0) family_->setCurrentIndex(index);
}

std::string SetupPage::addressFamilyText() const { return family_->currentText().toStdString(); }

SetupTexts SetupPage::editTexts() const {
    SetupTexts texts;
    for (std::size_t row = 0; row < RowCount; ++row) texts[row] = fromDisplayText(edits_[row]->text());
    return texts;
}

}  // namespace quorlan
