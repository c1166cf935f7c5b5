// The volume slider's handler: every move of the main window's slider becomes the output volume.
#pragma once

class SELK;

class VolumeHandler {
  public:
    explicit VolumeHandler(SELK& selk) : selk(selk) {}
    VolumeHandler(const VolumeHandler&) = delete;
    VolumeHandler& operator=(const VolumeHandler&) = delete;

    // The arm's tick (0..100) becomes the volume: its low 8 bits, as the sound system takes it.
    bool edit(int armTickOffset);

  private:
    SELK& selk;
};
