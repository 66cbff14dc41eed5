/* pelko's native transcription module.
 *
 * Live, on-device transcription of a meeting from two sources at once: the
 * microphone (speaker "me") and the sound other applications play (speaker
 * "others"). Everything the module has to say arrives through one callback,
 * one JSON text per message:
 *
 *   {"type":"state","state":"preparing"}              also "recording", "stopped",
 *   {"type":"state","state":"downloading","progress":0.25}
 *   {"type":"refused","reason":"already_running"}     also "os_too_old",
 *                                                     "microphone_denied", "speech_unavailable"
 *   {"type":"partial","speaker":"me","text":"..."}
 *   {"type":"segment","seq":1,"speaker":"others","startedMs":1750,"endedMs":2500,"text":"..."}
 *   {"type":"sourceFailed","speaker":"others"}
 *
 * A session's last message is "stopped" or "refused"; once it has arrived a
 * new session may start.
 *
 * The callback runs on the module's threads, several at once, and also on the
 * thread that calls pelko_transcription_start (for its refusals), sometimes
 * while the module holds its own lock: never call either entry point from
 * inside the callback on the same thread. The text is valid only during the
 * call.
 */
#ifndef PELKO_TRANSCRIPTION_H
#define PELKO_TRANSCRIPTION_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Receives one message of session `session`; `json` is NUL-terminated UTF-8. */
typedef void (*pelko_transcription_emit_fn)(uint64_t session, const char* json);

/* Starts a session numbered `session` (chosen by the caller) that reports
 * through `emit`. Returns at once; a refusal arrives through `emit`. */
void pelko_transcription_start(pelko_transcription_emit_fn emit, uint64_t session);

/* Asks the current session, if any, to stop. Returns at once; the session
 * ends later with its "stopped" message. */
void pelko_transcription_stop(void);

#ifdef __cplusplus
}
#endif

#endif /* PELKO_TRANSCRIPTION_H */
