/*
 * Lays out eight captions in a sunken box above an OK button and fills them once from the program
 * state. Positions are worked out by hand from the font's height instead of by a layout, so a
 * taller font makes the whole dialog taller while its width stays the same.
 */
#include "ui/NetworkInfoDialog.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include <algorithm>

#include "app/NetworkInfoText.h"
#include "ui/DisplayText.h"

namespace quorlan {

namespace {
constexpr int kLabelTops[7] = {16, 40, 64, 88, 112, 136, 160};
// Numbered from 1, like the object names, so the loop compares them with i + 1.
constexpr int kWrappedLabels[] = {2, 6};  // Description and Host Name wrap in a fixed box
}  // namespace

NetworkInfoDialog::NetworkInfoDialog(const ProgramState& state, QWidget* parent)
    : QDialog(parent), okButton_(new QPushButton(QStringLiteral("OK"), this)) {
    setObjectName("networkInfoDialog");
    setWindowTitle(QStringLiteral("Winsock Information"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);

    auto* bevel = new QFrame(this);
    bevel->setObjectName("bevel");
    bevel->setFrameShape(QFrame::Box);
    bevel->setFrameShadow(QFrame::Sunken);

    const int lineHeight = std::max(13, fontMetrics().height());
    // Rows keep at least 11 pixels between them. A line height of 13 gives a pitch of 24 and a
    // last row at 16 + 7 * 24 = 184; a height of 20 gives a pitch of 31.
    const int pitch = std::max(24, lineHeight + 11);
    int bottom = 0;
    for (int i = 0; i < 8; ++i) {
        auto* l = new QLabel(this);
        l->setObjectName(QStringLiteral("caption%1").arg(i + 1));
        // Plain text keeps a caption that contains angle brackets from being read as markup.
        l->setTextFormat(Qt::PlainText);
        const int top = kLabelTops[0] + i * pitch;
        const bool wraps = std::find(std::begin(kWrappedLabels), std::end(kWrappedLabels), i + 1) !=
                           std::end(kWrappedLabels);
        l->setWordWrap(wraps);
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        // Fixed boxes one line high: a long text wraps and only its first line shows.
        l->setGeometry(32, top, 265, lineHeight);
        labels_[static_cast<std::size_t>(i)] = l;
        bottom = top + lineHeight;
    }
    // With 13-pixel lines bottom is 197, so the box is 214 high and the button starts at 225.
    const int bevelHeight = std::max(185, bottom + 17);
    bevel->setGeometry(8, 8, 297, bevelHeight);
    okButton_->setObjectName("okButton");
    okButton_->setDefault(true);
    okButton_->setGeometry(119, 8 + bevelHeight + 3, 75, std::max(25, okButton_->sizeHint().height()));
    connect(okButton_, &QPushButton::clicked, this, &QDialog::accept);
    setFixedSize(313, okButton_->geometry().bottom() + 9);

    // Comes last because fill writes through labels_, whose pointers are null until the loop has
    // run.
    fill(state);
}

void NetworkInfoDialog::fill(const ProgramState& state) {
    const auto captions = networkInfoCaptions(state);
    // Indexing is unchecked, so there must be no more captions than labels; the last label is
    // reserved for the IPv6 line set below.
    for (std::size_t i = 0; i < captions.size(); ++i) labels_[i]->setText(toDisplayText(captions[i]));
    labels_[7]->setText(toDisplayText(networkInfoIpv6Caption(state)));
}

}  // namespace quorlan
