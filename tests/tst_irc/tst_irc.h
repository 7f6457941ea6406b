// Tests of the IRC session/buffer layer: exact lines against a scripted
// server (tst_irc.cpp), main paths against a real ngircd with a second real
// client (tst_irc_realserver.cpp).
#pragma once

#include "clock.h"
#include "fixtureserver.h"
#include "ngircdserver.h"
#include "recorder.h"
#include "step.h"
#include "testtimeout.h"

#include <QObject>
#include <QPointer>
#include <QtTest>

#include <memory>

class IrcPeer;
class MyIrcSession;

class tst_Irc : public QObject
{
    Q_OBJECT

private slots:
    void cleanupTestCase();
    void init();
    void cleanup();

    // Connection and registration
    void registration_data();
    void registration();
    void nickFollowsRegistrationAndServer();
    void nickChangedWhileConnecting();
    void autoReconnectDelay_data();
    void autoReconnectDelay();
    void reconnectKeepsDefaultBuffer();
    void destroyingConnectedSession();

    // Routing of server lines to buffer signals
    void bufferSignals_data();
    void bufferSignals();
    void ignoredSendersAreDropped_data();
    void ignoredSendersAreDropped();
    void ignoreMasksFollowTheCaseMapping();
    void modesUpdateVisualMode_data();
    void modesUpdateVisualMode();
    void refusedNickKeepsConfirmedNick_data();
    void refusedNickKeepsConfirmedNick();
    void serverErrorGrowsReconnectDelay();
    void linesBeforeTheCloseAreHandledInOrder_data();
    void linesBeforeTheCloseAreHandledInOrder();
    void whoisOfAMissingNickEnds_data();
    void whoisOfAMissingNickEnds();
    void ownPartRemovesAndDeletesBuffer();
    void ownKickKeepsBuffer();
    void buffersTellWhetherTheServerMadeThem();
    void removeBuffer();
    void connectBufferSignalsByName();

    // Requests and what reaches the wire
    void requests_data();
    void requests();
    void quitReasonStaysOneLine();
    void longTextsGoOutInParts_data();
    void longTextsGoOutInParts();
    void longTargetShortensTheParts();
    void nothingSentOrQueuedWhileNotConnected_data();
    void nothingSentOrQueuedWhileNotConnected();
    void noCtcpReplies_data();
    void noCtcpReplies();
    void replyDeskTellsNumericsOnce_data();
    void replyDeskTellsNumericsOnce();

    void messageToHtml_data();
    void messageToHtml();
    void plainTextHasNoCodes_data();
    void plainTextHasNoCodes();

    // Event values, names and the server's ISUPPORT (tst_irc_events.cpp)
    void eventValues_data();
    void eventValues();
    void ownEchoIsAnEvent_data();
    void ownEchoIsAnEvent();
    void channelTypes_data();
    void channelTypes();
    void localChannelIsAChannel();
    void caseMappingFolds_data();
    void caseMappingFolds();
    void caseMappingFromTheServer_data();
    void caseMappingFromTheServer();
    void nickRowSignals_data();
    void nickRowSignals();
    void namesReplyIsOneReset();
    void namedReplies_data();
    void namedReplies();
    void nickRetryWhileRegistering();
    void nickRefusedWhileRegistering_data();
    void nickRefusedWhileRegistering();
    void nickRetryStopsAtTheLength();
    void readyOncePerRegistration_data();
    void readyOncePerRegistration();

    // Capabilities and replayed history (tst_irc_capabilities.cpp)
    void capabilityNegotiation_data();
    void capabilityNegotiation();
    void capabilityNewAndDel();
    void clientTagDenyList_data();
    void clientTagDenyList();
    void typingNeedsClientTags_data();
    void typingNeedsClientTags();
    void multilineSend_data();
    void multilineSend();
    void multilineReceived_data();
    void multilineReceived();
    void redactionsAndReactions_data();
    void redactionsAndReactions();
    void replyTagsWhatItAnswers_data();
    void replyTagsWhatItAnswers();
    void securePolicyOnClearText_data();
    void securePolicyOnClearText();
    void replayedHistory_data();
    void replayedHistory();
    void serverTimeTag_data();
    void serverTimeTag();
    void historyBatchIsBounded_data();
    void historyBatchIsBounded();

    // Labeled replies, standard replies, WHOX and the tags about senders (tst_irc_labels.cpp)
    void labeledReplies_data();
    void labeledReplies();
    void labelsAreBounded();
    void standardReplies_data();
    void standardReplies();
    void senderTagsFillTheNickList_data();
    void senderTagsFillTheNickList();
    void whoxFillsTheNickList();
    void setNameNeedsTheCapability();
    void utf8OnlyRefusesWhatUtf8CannotCarry_data();
    void utf8OnlyRefusesWhatUtf8CannotCarry();

    // SCRAM-SHA-256 and the framing of SASL payloads (tst_irc_scram.cpp)
    void scramRfc7677Vector();
    void scramRefusesBadServers_data();
    void scramRefusesBadServers();
    void scramEscapesTheUser_data();
    void scramEscapesTheUser();
    void scramNonceIsRandom();
    void saslFraming_data();
    void saslFraming();
    void saslReassemblyIsBounded();

    // The reconnect plan on a manual clock (tst_irc_reconnect.cpp)
    void lostConnectionWaitsForTheDelay();
    void serverErrorDoublesTheWait();
    void noReconnectAfterAskingToLeave_data();
    void noReconnectAfterAskingToLeave();
    void portRangeRoundsOnTheClock();

    // Bounds against a flooding or hostile server (tst_irc_limits.cpp)
    void oneReadChainThroughAFlood_data();
    void oneReadChainThroughAFlood();
    void caughtUpOnceTheLinesAreIn();
    void outputBoundEndsTheLink();
    void collectorsAreBounded_data();
    void collectorsAreBounded();
    void nickRetryIsBounded_data();
    void nickRetryIsBounded();
    void repeatedEndOfMotdRunsNothingAgain();
    void secureHandshakeTimesOut();
    void registrationTimesOut();
    void silentServerGetsAPing_data();
    void silentServerGetsAPing();
    void passwordsAreDroppedAfterLogin();

    // Against a real server
    void realServerConnects();
    void realServerJoinShowsNames();
    void realServerChannelMessages();
    void realServerPeerNickChange();
    void realServerOpMode();
    void realServerRestartReconnects();

private:
    void logIn(const QByteArray& nick = "me");
    /// Logs in as "me", the server offering and acknowledging offer's capabilities.
    void logInOffering(const QByteArray& offer);
    /// Logs in with a welcome, no MOTD (422) and, between them, ISUPPORT
    /// with these tokens, or none at all.
    void logInBare(const QByteArray& isupport = QByteArray());
    /// A manual clock for the session from now on (made once per test).
    ManualClock* useManualClock();
    void joinChannel();
    void mark();
    void markWire();
    QStringList wireLines() const;
    void startRealServer();
    void joinRoomWithPeer(const QString& channel, const QString& me, IrcPeer& peer);

    std::unique_ptr<NgircdServer> ngircd;
    std::unique_ptr<FixtureServer> server;
    std::unique_ptr<Recorder> recorder;
    QPointer<MyIrcSession> session;
    std::unique_ptr<ManualClock> manualClock; // outlives the session
    int wireMarks = 0;
};
