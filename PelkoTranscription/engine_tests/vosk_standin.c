/* A stand-in for libvosk.so with the same C functions, for the Vosk
 * adapter's tests: its results are scripted by the test through
 * vosk_standin_script(). Not thread-safe; one recognizer at a time. */
#include <stdlib.h>
#include <string.h>

typedef struct VoskModel { int loaded; } VoskModel;
typedef struct VoskRecognizer { long samples; int calls; } VoskRecognizer;

static const char* const* partials;
static int partial_count, partial_next;
static const char* const* finals;
static int final_count, final_next;
static int endpoint_after_calls; /* 0: the engine never ends an utterance itself */
static int recognizers_made, recognizers_freed, models_made;

/* Resets both read positions so each script starts at its first entry; the recognizer and model
   counters are left running across scripts. */
void vosk_standin_script(const char* const* p, int np, const char* const* f, int nf, int endpoint) {
  partials = p; partial_count = np; partial_next = 0;
  finals = f; final_count = nf; final_next = 0;
  endpoint_after_calls = endpoint;
}
/* Zero means every recognizer made was freed; vosk_recognizer_free counts only non-null pointers. */
int vosk_standin_recognizers_alive(void) { return recognizers_made - recognizers_freed; }
int vosk_standin_models_made(void) { return models_made; }

VoskModel* vosk_model_new(const char* path) {
  /* A path containing "missing" fails like an unloadable model, e.g. "/models/missing" gives NULL. */
  if (!path || strstr(path, "missing")) return NULL;
  VoskModel* m = calloc(1, sizeof *m);
  m->loaded = 1;
  ++models_made;
  return m;
}
void vosk_model_free(VoskModel* m) { free(m); }
VoskRecognizer* vosk_recognizer_new(VoskModel* m, float rate) {
  /* Any rate but exactly 16000 fails, so the adapter must ask for that rate. */
  if (!m || rate != 16000.0f) return NULL;
  ++recognizers_made;
  return calloc(1, sizeof(VoskRecognizer));
}
void vosk_recognizer_set_words(VoskRecognizer* r, int words) { (void)r; (void)words; }
int vosk_recognizer_accept_waveform_s(VoskRecognizer* r, const short* data, int length) {
  (void)data;
  r->samples += length;
  ++r->calls;
  /* With endpoint 2, only a recognizer's second call returns 1; every later call compares unequal
     and returns 0. */
  return endpoint_after_calls && r->calls == endpoint_after_calls ? 1 : 0;
}
static const char* next_final(void) {
  /* Results and the final result share one queue; once it runs out, every call gets an empty text. */
  return final_next < final_count ? finals[final_next++] : "{\"text\":\"\"}";
}
const char* vosk_recognizer_result(VoskRecognizer* r) { (void)r; return next_final(); }
const char* vosk_recognizer_final_result(VoskRecognizer* r) { (void)r; return next_final(); }
const char* vosk_recognizer_partial_result(VoskRecognizer* r) {
  (void)r;
  /* Each call steps forward and the last partial repeats: with two, calls give the first, the
     second, the second, and so on. */
  if (partial_count == 0) return "{\"partial\":\"\"}";
  const char* p = partials[partial_next < partial_count ? partial_next : partial_count - 1];
  if (partial_next < partial_count) ++partial_next;
  return p;
}
void vosk_recognizer_free(VoskRecognizer* r) {
  if (r) ++recognizers_freed;
  free(r);
}
void vosk_set_log_level(int level) { (void)level; }
