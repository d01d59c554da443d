import { HttpErrorResponse } from '@angular/common/http';
import { Injectable, inject } from '@angular/core';
import { TranslateService } from '@ngx-translate/core';

import { SignInLost } from '../account/sign-in-state';
import { RequestTimeoutError, UploadStatusError } from '../recording/request-limits';

/**
 * The sentences the pages tell the user when something failed, in English.
 * A translation file may give any of them under the same key.
 */
export const USER_TEXTS = {
  'signIn.noAnswer': 'The web service does not answer. Check your connection, then press Login to try again.',
  'signIn.notStarted': 'The sign-in could not start. Press Login to try again.',
  'signIn.lost': 'You were signed out; sign in again to finish your guide',
  'account.unreadableTitle': 'Your account could not be read',
  'account.unreadable':
    'The web service sent your account in a form Quorvel cannot read. Your workspaces and folder stay as they were; try again later.',
  'capture.finishFailed':
    'Your guide could not be finished: {{reason}}. The web service holds {{held}} of its {{total}} steps and {{waiting}} wait on this computer; nothing is lost. Press Finish it to try again, now or at the next start.',
  'capture.finishFailedUnsent':
    'Your guide could not be finished: {{reason}}. The web service holds {{held}} of its {{total}} steps; not sent yet, and kept on this computer: {{unsent}}. Nothing is lost: press Finish it to try again, now or at the next start.',
  'capture.missingTitle': '{{count}} steps are missing',
  'capture.missingTitleOne': '1 step is missing',
  'capture.missing': '{{steps}} did not reach the web service; the guide was finished without {{them}}.',
  'capture.stopFailed': 'The capture could not be stopped: {{reason}}. Try again in a moment.',
  'capture.startFailed': 'The capture could not start: {{reason}}. Try again in a moment.',
  'capture.startRefused': 'The capture did not start. Try again in a moment.',
  'capture.startRefusedPermissions':
    'The capture did not start: Quorvel needs the screen recording and accessibility permissions. Grant them, then start again.',
  'capture.unsavedShort': '{{count}} lost',
  'capture.unsaved':
    '{{count}} of the {{total}} steps could not be saved on this computer (is the disk full?); they will be missing from the guide.',
  'capture.targetGoneShort': 'Window closed',
  'capture.targetGone':
    'The recorded window was closed: presses make no steps now. Complete finishes the guide with the steps made so far.',
  'reason.noAnswer': 'the web service did not answer in time',
  'reason.offline': 'the web service could not be reached',
  'reason.signedOut': 'you are signed out; sign in again',
  'reason.unknown': 'something went wrong',
  'reason.refused': 'the web service refused it ({{status}})',
  'reason.serviceError': 'the web service had an error ({{status}})',
  'reason.storeRefused': 'the video store refused a video ({{status}})',
  'reason.storeError': 'the video store had an error ({{status}})',
  'settings.unreadable':
    'Your saved settings could not be read, so Quorvel cannot remember which permissions it asked for; the file is kept as it is (the log says where).',
} as const;

export type UserTextKey = keyof typeof USER_TEXTS;
export type UserTextParams = Record<string, string | number>;

const fill = (text: string, params: UserTextParams = {}) =>
  text.replace(/{{\s*(\w+)\s*}}/g, (whole, name: string) => (name in params ? String(params[name]) : whole));

/** A user text in the page's language, English when no translation has it. */
@Injectable({ providedIn: 'root' })
export class UserTexts {
  private readonly translate = inject(TranslateService, { optional: true });

  get(key: UserTextKey, params?: UserTextParams): string {
    const translated: unknown = this.translate?.instant(key, params);
    return typeof translated === 'string' && translated !== key ? translated : fill(USER_TEXTS[key], params);
  }

  /** What went wrong, as the end of a sentence. */
  reason(failure: unknown): string {
    if (failure instanceof RequestTimeoutError) return this.get('reason.noAnswer');
    if (failure instanceof SignInLost) return this.get('reason.signedOut');
    if (failure instanceof TypeError) return this.get('reason.offline'); // fetch's failed connection
    if (failure instanceof UploadStatusError) {
      return this.get(failure.status >= 500 ? 'reason.storeError' : 'reason.storeRefused', { status: failure.status });
    }
    if (failure instanceof HttpErrorResponse) {
      const status = failure.status;
      if (status === 0) return this.get('reason.offline');
      if (status === 401 || status === 403) return this.get('reason.signedOut');
      return this.get(status >= 500 ? 'reason.serviceError' : 'reason.refused', { status });
    }
    // A failure without words of its own is not shown by its class name.
    const message = (failure as { message?: unknown } | null)?.message;
    return typeof message === 'string' && message ? message : this.get('reason.unknown');
  }
}

/**
 * Steps named as the user counts them (from 1): "step 3", "steps 3 and 4",
 * "steps 1, 3 and 4"; `of` is put before them, singular or plural ("the video of").
 */
export function namedSteps(stepNums: readonly number[], of: { one: string; many: string } = { one: '', many: '' }): string {
  const numbers = stepNums.map((stepNum) => String(stepNum + 1));
  if (numbers.length === 1) return `${of.one}step ${numbers[0]}`;
  return `${of.many}steps ${numbers.slice(0, -1).join(', ')} and ${numbers.at(-1)}`;
}

/** What of a capture did not reach the service, as the end of a sentence: "step 2, the videos of steps 4 and 5". */
export function unsentText({ steps, videos }: { steps: readonly number[]; videos: readonly number[] }): string {
  const parts: string[] = [];
  if (steps.length) parts.push(namedSteps(steps));
  if (videos.length) parts.push(namedSteps(videos, { one: 'the video of ', many: 'the videos of ' }));
  return parts.join(', ');
}

/** A failure that got no answer at all: no connection, or none within the limit. */
export function isUnanswered(failure: unknown): boolean {
  return (
    failure instanceof RequestTimeoutError ||
    failure instanceof TypeError ||
    (failure instanceof HttpErrorResponse && failure.status === 0)
  );
}
