#!/usr/bin/env python3
"""Regenerate the default chat notification sounds.

Writes 16-bit mono PCM WAV files (22050 Hz) into
../host/sound/default/ relative to this script:
  chat_message_inbound.wav   two soft rising tones
  chat_message_outbound.wav  one short falling tone

Standard library only.  Usage: python3 tools/make_sounds.py
"""

import math
import os
import struct
import sys
import wave

RATE = 22050
PEAK = 0.55          # overall level, fraction of full scale


def tone(f0, f1, dur, fade_in=0.006, decay=6.0):
    """A soft bell-like tone gliding from f0 to f1 Hz over dur seconds.

    Sine plus a quiet octave partial, exponential decay, and short
    raised-cosine fades at both ends so the edges do not click."""
    n = int(dur * RATE)
    out = []
    phase = 0.0
    fade_out = min(0.03, dur * 0.3)
    for i in range(n):
        t = i / RATE
        f = f0 + (f1 - f0) * (t / dur)
        phase += 2.0 * math.pi * f / RATE
        s = math.sin(phase) + 0.18 * math.sin(2.0 * phase)
        env = math.exp(-decay * t)
        if t < fade_in:
            env *= 0.5 - 0.5 * math.cos(math.pi * t / fade_in)
        rest = dur - t
        if rest < fade_out:
            env *= 0.5 - 0.5 * math.cos(math.pi * rest / fade_out)
        out.append(s * env)
    return out


def mix_at(buf, samples, start):
    """Add samples into buf beginning at time start (seconds)."""
    k = int(start * RATE)
    need = k + len(samples)
    if need > len(buf):
        buf.extend([0.0] * (need - len(buf)))
    for i, s in enumerate(samples):
        buf[k + i] += s


def normalise(buf, peak=PEAK):
    m = max(abs(s) for s in buf) or 1.0
    return [s * peak / m for s in buf]


def write_wav(path, buf):
    frames = b"".join(struct.pack("<h", int(round(max(-1.0, min(1.0, s))
                                                  * 32767)))
                      for s in buf)
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(frames)


def inbound():
    buf = []
    mix_at(buf, tone(880.0, 880.0, 0.16, decay=9.0), 0.0)        # A5
    mix_at(buf, tone(1318.5, 1318.5, 0.22, decay=8.0), 0.11)     # E6
    return normalise(buf)


def outbound():
    buf = []
    mix_at(buf, tone(1046.5, 784.0, 0.18, decay=10.0), 0.0)      # C6 -> G5
    return normalise(buf, PEAK * 0.85)


def main():
    out_dir = os.path.normpath(os.path.join(
        os.path.dirname(os.path.abspath(__file__)),
        "..", "host", "sound", "default"))
    os.makedirs(out_dir, exist_ok=True)
    ok = True
    for name, make in (("chat_message_inbound.wav", inbound),
                       ("chat_message_outbound.wav", outbound)):
        path = os.path.join(out_dir, name)
        write_wav(path, make())
        with wave.open(path, "rb") as w:
            dur = w.getnframes() / float(w.getframerate())
            good = (w.getnchannels() == 1 and w.getsampwidth() == 2
                    and w.getframerate() == RATE and dur < 0.4)
        ok = ok and good
        print("%-28s %.3f s %s" % (name, dur, "ok" if good else "BAD"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
