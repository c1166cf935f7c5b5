/*
 * Mutes and unmutes the engine's output tracks from a window of check boxes. Each box takes its
 * first state from the engine; after that the flow reverses, and a click goes through selected()
 * to toggle(), which sends the box's state to the engine. applyChannels() replays every box the
 * same way. The window shows itself on construction, deletes itself when closed and reports its
 * end through nochannels().
 */
#include "channels.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "engine/engine.h"
#include "orv.h"
#include "windowhelpers.h"

VolumeControl::VolumeControl(unsigned long idBase, QWidget* parent, char channel)
    : label(new QLabel(parent)), checkBox(nullptr) {
    label->setObjectName(idName(idBase + 1));
    label->setTextFormat(Qt::PlainText);
    // Touches only the label, as the box does not exist yet.
    setChannel(channel);
    checkBox = new QCheckBox(parent);
    checkBox->setObjectName(idName(idBase + 2));
    // Channel 1 is track 0. A track the engine reports as muted starts unmarked.
    checkBox->setChecked(RUXGETTRACKSTATUS(uint32_t(this->channel - 1)) != RUX_TRACK_MUTED);
}

void VolumeControl::setChannel(char c) {
    channel = static_cast<unsigned char>(c);
    label->setText(QString::number(channel));
}

void VolumeControl::toggle() {
    const uint32_t track = uint32_t(channel - 1);
    if (checkBox->isChecked())
        RUXUNMUTETRACK(track);
    else
        RUXMUTETRACK(track);
}

channelsWindow::channelsWindow(unsigned long windowId, ORVWindow* mainWindow, const std::string& title)
    : QWidget(mainWindow,
              Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      canvas(nullptr),
      mainWindow(mainWindow) {
    setObjectName(idName(windowId));
    setWindowTitle(QString::fromStdString(title));
    setAttribute(Qt::WA_DeleteOnClose);

    auto* frameLayout = new QVBoxLayout(this);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    canvas = new QWidget(this);
    canvas->setObjectName(idName(1));
    frameLayout->addWidget(canvas);

    // Five grid columns a channel: a gap, two for the number, two for the box.
    auto* grid = new QGridLayout(canvas);
    grid->setHorizontalSpacing(0);
    for (int k = 0; k < kTracks; ++k) {
        controls[k] = std::make_unique<VolumeControl>(4ul * k, canvas, char(k + 1));
        // For k = 9 (channel 10) this gives column 7, row 2: the number spans grid columns 6 and
        // 7, the box 8 and 9, and column 5 is the gap.
        const int column = 5 * (k % 8) + 2, row = k / 8 + 1;
        grid->addWidget(controls[k]->label, row - 1, column - 1, 1, 2, Qt::AlignRight);
        grid->addWidget(controls[k]->checkBox, row - 1, column + 1, 1, 2);
        QCheckBox* box = controls[k]->checkBox;
        const unsigned long id = 4ul * k + 2;
        // setChecked() does not emit clicked, so a box changed by code reaches the engine only
        // through toggle().
        connect(box, &QCheckBox::clicked, this, [this, id] { selected(id); });
    }
    for (int k = 0; k < 8; ++k) grid->setColumnMinimumWidth(5 * k, 8);

    // No sizing border: the window keeps the canvas's size, in the middle of the desktop.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    adjustSize();
    centreOnDesktop(this);
    show();
    activateWindow();
}

channelsWindow::~channelsWindow() {
    if (mainWindow) mainWindow->nochannels();
}

void channelsWindow::apply() {
    for (auto& c : controls) c->toggle();
}

bool channelsWindow::selected(unsigned long id) {
    // The largest valid id is 4 * 31 + 2 = 126, giving index 31; the labels, at 4k + 1, are
    // refused.
    if (id % 4 != 2 || id >= 128) return false;
    controls[(id - 2) / 4]->toggle();
    return true;
}

channelsWindow* openChannelsWindow(ORVWindow* mainWindow) {
    auto* w = new channelsWindow(4264, mainWindow,
                                 mainWindow->getLanguageLibrary()->loadString(ORVWindow::strChannelsTitle));
    return w;
}

void applyChannels(channelsWindow* window) {
    if (window) window->apply();
}
