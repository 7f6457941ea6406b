// Connections made by signature, for the slots that views name after the
// signals they serve.
#pragma once

class QObject;

/// Connects sender's signal to receiver's slot (normalised signatures, no
/// SIGNAL()/SLOT() markers) once; false when either does not exist.
bool connectByName(QObject* sender, const char* signal, QObject* receiver, const char* slot);
