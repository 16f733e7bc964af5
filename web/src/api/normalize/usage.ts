// Usage and analytics: the usage summary, the quiz analytics and the usage timeline,
// each number from its camel-case key, else its snake-case key, else 0.
import { isObj, numAt, objOf } from './fields';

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
    sessionCount: numAt(o, 'sessionCount', 'session_count'),
    totalRecordingSec: numAt(o, 'totalRecordingSec', 'total_recording_sec'),
    totalRecordingCloudSec: numAt(o, 'totalRecordingCloudSec', 'total_recording_cloud_sec'),
    totalRecordingOnDeviceSec: numAt(o, 'totalRecordingOnDeviceSec', 'total_recording_on_device_sec'),
    summaryInvocations: numAt(o, 'summaryInvocations', 'summary_invocations'),
    quizInvocations: numAt(o, 'quizInvocations', 'quiz_invocations'),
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
    attempts: numAt(o, 'attempts'),
    completedAttempts: numAt(o, 'completedAttempts', 'completed_attempts'),
    completionRate: numAt(o, 'completionRate', 'completion_rate'),
    avgAccuracy: numAt(o, 'avgAccuracy', 'avg_accuracy'),
    avgAnswered: numAt(o, 'avgAnswered', 'avg_answered'),
    sessionsWithQuiz: numAt(o, 'sessionsWithQuiz', 'sessions_with_quiz'),
    sessionsTested: numAt(o, 'sessionsTested', 'sessions_tested'),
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
      sessionCount: numAt(e, 'sessionCount', 'session_count'),
      recordingSec: numAt(e, 'recordingSec', 'recording_sec'),
    }))
    .filter((e) => e.date !== '');
}
