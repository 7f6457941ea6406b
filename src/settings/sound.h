// The one sound request of the plug-in.
#pragma once

#include <QString>

#include <functional>

/// Plays file in the background when "misc/playsounds" is on (Settings::playSounds()).
void playSound(const QString& file);

QString inboundSoundFile();
QString outboundSoundFile();

/// What actually plays a file; the plug-in's own player unless replaced
/// (tests replace it to see which sound was asked for without a sound device).
using SoundPlayer = std::function<void(const QString& file)>;
void setSoundPlayer(SoundPlayer player);

/// Stops whatever plays and closes the sound device, with every thread and
/// module of the player: after it returns nothing of the player runs. The
/// next sound opens it again. Called at shutdown.
void stopSounds();
