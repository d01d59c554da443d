import type { User, Workspace } from './desktop-storage.service';

/**
 * An account answer of the web service that is not the record the pages
 * read: it is a failed request, and nothing of it is stored.
 */
export class AccountAnswerError extends Error {
  constructor(what: string) {
    super(`The account answer is not ${what}`);
    this.name = 'AccountAnswerError';
  }
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

/** The ids the pages keep and send back: a number, or a text that is not empty. */
const isId = (value: unknown): boolean =>
  (typeof value === 'number' && Number.isFinite(value)) || (typeof value === 'string' && value !== '');

const isRecordWithId = (value: unknown): boolean => isRecord(value) && isId(value['id']);

/** A workspace record: an `id`, and its `Folders`, when it has them, a list of records with an `id`. */
function isWorkspace(value: unknown): value is Workspace {
  if (!isRecordWithId(value)) return false;
  const folders = (value as Record<string, unknown>)['Folders'];
  return folders === undefined || folders === null || (Array.isArray(folders) && folders.every(isRecordWithId));
}

/** Whether `value` is a list of workspace records, as the menus and the default folder read it. */
export function isWorkspaceList(value: unknown): value is Workspace[] {
  return Array.isArray(value) && value.every(isWorkspace);
}

/** The answer of GET "/workspaces" as the pages store it; throws `AccountAnswerError` for any other shape. */
export function checkedWorkspaces(answer: unknown): Workspace[] {
  if (!isWorkspaceList(answer)) throw new AccountAnswerError('a list of workspaces');
  return answer;
}

/**
 * The answer of GET "/user" as the pages store it: a record with an `id`,
 * whose last workspace, when given, is a number and whose memberships, when
 * given, are a list. Throws `AccountAnswerError` for any other shape.
 */
export function checkedUser(answer: unknown): User {
  if (!isRecordWithId(answer)) throw new AccountAnswerError('a user');
  const user = answer as Record<string, unknown>;
  const last = user['lastWorkspaceId'];
  if (last !== undefined && last !== null && !(typeof last === 'number' && Number.isFinite(last))) {
    throw new AccountAnswerError('a user');
  }
  const members = user['Member'];
  if (members !== undefined && members !== null && !Array.isArray(members)) throw new AccountAnswerError('a user');
  return answer as User;
}
