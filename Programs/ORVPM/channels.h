// The channel window: one numbered check box per output track, 32 in four rows of eight. A marked box
// lets its track play; clearing it mutes the track in the engine.
#pragma once

#include <QWidget>
#include <array>
#include <memory>
#include <string>

class QCheckBox;
class QGridLayout;
class QLabel;
class ORVWindow;

// One track's row: the channel number and its box. The widgets belong to the canvas they sit on.
class VolumeControl {
  public:
    VolumeControl(unsigned long idBase, QWidget* parent, char channel);
    void setChannel(char channel);
    // Applies the box as it now shows to the engine: marked unmutes the track, unmarked mutes it. The
    // engine's answer is not needed: a refused request (paused, already in that state) is sent again by
    // the next apply().
    void toggle();

    QLabel* label;
    QCheckBox* checkBox;
    unsigned char channel = 0;  // 1..32; the engine's track is channel - 1
};

class channelsWindow : public QWidget {
  public:
    static constexpr int kTracks = 32;

    channelsWindow(unsigned long windowId, ORVWindow* mainWindow, const std::string& title);
    ~channelsWindow() override;

    // Every track follows its box again; called when playback starts or resumes, which unmutes all.
    void apply();
    // A click on a control of the canvas, by its id: the check boxes are 4k + 2 for track k.
    bool selected(unsigned long id);

    VolumeControl& control(int track) { return *controls[track]; }

  private:
    QWidget* canvas;
    ORVWindow* mainWindow;
    std::array<std::unique_ptr<VolumeControl>, kTracks> controls;
};
