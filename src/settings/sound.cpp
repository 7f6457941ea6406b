#include "sound.h"

#include "settings.h"

#include <QFileInfo>

#include <canberra.h>

namespace {

// The plug-in's own player: a sound context that this library creates and
// destroys. Destroying it stops every sound, waits for the player threads and
// unloads the output module, so nothing of it outlives stopSounds(). Without
// a sound device a play request fails and leaves nothing behind.
class OwnPlayer
{
public:
    void play(const QString& file)
    {
        if (!context && ca_context_create(&context) != CA_SUCCESS) {
            context = nullptr;
            return;
        }
        const QByteArray path = QFileInfo(file).absoluteFilePath().toLocal8Bit();
        ca_context_play(context, 0, CA_PROP_MEDIA_FILENAME, path.constData(), CA_PROP_CANBERRA_CACHE_CONTROL, "never",
                        nullptr);
    }

    void stop()
    {
        if (!context)
            return;
        ca_context_destroy(context);
        context = nullptr;
    }

private:
    ca_context* context = nullptr;
};

OwnPlayer& ownPlayer()
{
    static OwnPlayer player;
    return player;
}

SoundPlayer defaultPlayer()
{
    return [](const QString& file) { ownPlayer().play(file); };
}

SoundPlayer& currentPlayer()
{
    static SoundPlayer player = defaultPlayer();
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
    currentPlayer() = player ? std::move(player) : defaultPlayer();
}

void stopSounds()
{
    ownPlayer().stop();
}
