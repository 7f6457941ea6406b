#include "sound.h"

#include "settings.h"

#include <QSound>

namespace {
SoundPlayer& currentPlayer()
{
    static SoundPlayer player = [](const QString& file) { QSound::play(file); };
    return player;
}
} // namespace

void playSound(const QString& file)
{
    if (Settings::playSounds())
        currentPlayer()(file);
}

QString inboundSoundFile()
{
    return QStringLiteral("./sound/default/chat_message_inbound.wav");
}

QString outboundSoundFile()
{
    return QStringLiteral("./sound/default/chat_message_outbound.wav");
}

void setSoundPlayer(SoundPlayer player)
{
    currentPlayer() = player ? std::move(player) : SoundPlayer([](const QString& file) { QSound::play(file); });
}
