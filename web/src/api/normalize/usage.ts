// Usage and analytics: the usage summary, the quiz analytics and the usage timeline,
// each number from its camel-case key, else its snake-case key, else 0.
import { COUNT, PERCENT, SESSION_SECONDS, TOTAL_SECONDS, isObj, numAtIn, objOf, type NumberRange } from './fields';

/** An average of answers: a finite number from 0. */
const NON_NEGATIVE: NumberRange = { min: 0, max: Number.MAX_SAFE_INTEGER };

export interface UsageSummary {
  sessionCount: number;
  totalRecordingSec: number;
  totalRecordingCloudSec: number;
  totalRecordingOnDeviceSec: number;
  summaryInvocations: number;
  quizInvocations: number;
}

export function normalizeUsageSummary(d: unknown): UsageSummary {
  const o = objOf(d);
  return {
    sessionCount: numAtIn(o, COUNT, 'sessionCount', 'session_count'),
    totalRecordingSec: numAtIn(o, TOTAL_SECONDS, 'totalRecordingSec', 'total_recording_sec'),
    totalRecordingCloudSec: numAtIn(o, TOTAL_SECONDS, 'totalRecordingCloudSec', 'total_recording_cloud_sec'),
    totalRecordingOnDeviceSec: numAtIn(o, TOTAL_SECONDS, 'totalRecordingOnDeviceSec', 'total_recording_on_device_sec'),
    summaryInvocations: numAtIn(o, COUNT, 'summaryInvocations', 'summary_invocations'),
    quizInvocations: numAtIn(o, COUNT, 'quizInvocations', 'quiz_invocations'),
  };
}

export interface QuizAnalytics {
  attempts: number;
  completedAttempts: number;
  completionRate: number;
  avgAccuracy: number;
  avgAnswered: number;
  sessionsWithQuiz: number;
  sessionsTested: number;
}

export function normalizeQuizAnalytics(d: unknown): QuizAnalytics {
  const o = objOf(d);
  return {
    attempts: numAtIn(o, COUNT, 'attempts'),
    completedAttempts: numAtIn(o, COUNT, 'completedAttempts', 'completed_attempts'),
    completionRate: numAtIn(o, PERCENT, 'completionRate', 'completion_rate'),
    avgAccuracy: numAtIn(o, PERCENT, 'avgAccuracy', 'avg_accuracy'),
    avgAnswered: numAtIn(o, NON_NEGATIVE, 'avgAnswered', 'avg_answered'),
    sessionsWithQuiz: numAtIn(o, COUNT, 'sessionsWithQuiz', 'sessions_with_quiz'),
    sessionsTested: numAtIn(o, COUNT, 'sessionsTested', 'sessions_tested'),
  };
}

export interface TimelineEntry {
  date: string;
  sessionCount: number;
  recordingSec: number;
}

/**
 * The timeline: an array reply, else its `timeline`, else its `items`; another object is
 * warned about and, like anything else, gives []. Entries without a date are left out.
 */
export function normalizeUsageTimeline(reply: unknown): TimelineEntry[] {
  let list: unknown[];
  if (Array.isArray(reply)) list = reply;
  else if (isObj(reply) && Array.isArray(reply.timeline)) list = reply.timeline;
  else if (isObj(reply) && Array.isArray(reply.items)) list = reply.items;
  else {
    if (isObj(reply)) console.warn('[getUsageTimeline] unexpected response shape:', JSON.stringify(reply).slice(0, 200));
    return [];
  }
  return list
    .filter(isObj)
    .map((e) => ({
      date: typeof e.date === 'string' ? e.date : '',
      sessionCount: numAtIn(e, COUNT, 'sessionCount', 'session_count'),
      recordingSec: numAtIn(e, SESSION_SECONDS, 'recordingSec', 'recording_sec'),
    }))
    .filter((e) => e.date !== '');
}
