/* Starts a transcription session through the public C header alone, stops
 * it, and checks that the messages it receives belong to its session, are
 * JSON objects of the module's format, and end with "stopped" or "refused".
 * Exits 0 on success. */
#include <pelko_transcription.h>

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define MAX_MESSAGES 64
#define SESSION 42u

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
static char* messages[MAX_MESSAGES];
static int count = 0;
static int foreign = 0; /* messages for another session number */
static int final_seen = 0;

static int starts_with(const char* text, const char* prefix) {
  return strncmp(text, prefix, strlen(prefix)) == 0;
}

static int is_final(const char* json) {
  return strcmp(json, "{\"type\":\"state\",\"state\":\"stopped\"}") == 0 ||
         starts_with(json, "{\"type\":\"refused\",\"reason\":\"");
}

static void on_message(uint64_t session, const char* json) {
  pthread_mutex_lock(&lock);
  if (session != SESSION || json == NULL) {
    ++foreign;
  } else if (count < MAX_MESSAGES) {
    messages[count++] = strdup(json);
    if (is_final(json)) final_seen = 1;
  }
  pthread_cond_broadcast(&changed);
  pthread_mutex_unlock(&lock);
}

/* A message of the module's format: one compact JSON object with a known
 * "type" first. (The C++ tests check every key; this checks the shape.) */
static int well_formed(const char* json) {
  static const char* const types[] = {"state", "refused", "segment", "partial", "sourceFailed"};
  size_t n = strlen(json);
  if (n < 2 || json[0] != '{' || json[n - 1] != '}') return 0;
  if (strchr(json, '\n') != NULL || strstr(json, ": ") != NULL) return 0;
  for (size_t i = 0; i < sizeof types / sizeof types[0]; ++i) {
    char prefix[64];
    snprintf(prefix, sizeof prefix, "{\"type\":\"%s\",", types[i]);
    if (starts_with(json, prefix)) return 1;
  }
  return 0;
}

int main(void) {
  pelko_transcription_start(on_message, SESSION);
  pelko_transcription_stop();

  struct timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += 30;
  pthread_mutex_lock(&lock);
  while (!final_seen) {
    if (pthread_cond_timedwait(&changed, &lock, &deadline) != 0) break;
  }
  int failed = 0;
  if (!final_seen) {
    fprintf(stderr, "no final message within 30 s\n");
    failed = 1;
  }
  if (foreign) {
    fprintf(stderr, "%d message(s) for another session\n", foreign);
    failed = 1;
  }
  for (int i = 0; i < count; ++i) {
    printf("%s\n", messages[i]);
    if (!well_formed(messages[i])) {
      fprintf(stderr, "not a message of the format: %s\n", messages[i]);
      failed = 1;
    }
    if (is_final(messages[i]) && i != count - 1) {
      fprintf(stderr, "a message followed the final one\n");
      failed = 1;
    }
  }
  if (count == 0 || strcmp(messages[0], "{\"type\":\"state\",\"state\":\"preparing\"}") != 0) {
    fprintf(stderr, "the first message is not \"preparing\"\n");
    failed = 1;
  }
  pthread_mutex_unlock(&lock);

  /* Once the final message is in, a new session is accepted again. */
  if (!failed) {
    pthread_mutex_lock(&lock);
    for (int i = 0; i < count; ++i)
      free(messages[i]);
    count = 0;
    final_seen = 0;
    pthread_mutex_unlock(&lock);
    pelko_transcription_start(on_message, SESSION);
    pthread_mutex_lock(&lock);
    while (!final_seen) {
      if (pthread_cond_timedwait(&changed, &lock, &deadline) != 0) break;
    }
    if (!final_seen || count == 0 ||
        strcmp(messages[0], "{\"type\":\"refused\",\"reason\":\"already_running\"}") == 0) {
      fprintf(stderr, "a start after the final message was not accepted\n");
      failed = 1;
    }
    pthread_mutex_unlock(&lock);
    pelko_transcription_stop();
  }
  for (int i = 0; i < count; ++i)
    free(messages[i]);
  return failed;
}
