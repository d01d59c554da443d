import { invoke } from './bridge';

/** The secondary windows in the form the window commands take. */
export type QuorvelWindow =
  | 'About'
  | 'PermissionsSettings'
  | { CaptureTargetPicker: Record<string, never> }
  | { RecordingPanel: { always_on_top?: boolean } };

export type Permission = 'screenCapture' | 'accessibility';

export type PermissionState = 'granted' | 'denied' | 'notNeeded';

export interface PermissionCheckResult {
  screenCapture: PermissionState;
  accessibility: PermissionState;
}

/** The sign-in tokens kept in the system's credential store. */
export type CredentialName = 'access_token' | 'refresh_token';

/** What the pages did with a step's files, as the core keeps it for them. */
export interface UploadMarks {
  screenshotStatus?: 'uploaded' | 'error';
  videoStatus?: 'uploaded' | 'error';
  stepId?: string | number;
  isVideo?: boolean;
}

/** A step as the capture's record holds it: the core's step record with the pages' marks. */
export type CaptureRecordStep = Record<string, unknown> & { step_num: number; pages?: UploadMarks };

/**
 * The capture under way, or one that did not end (`cut_off`: in an earlier
 * run of the program; else its guide was not finished). `damaged`: its record
 * could not be read; the steps are the step files found, and there is no guide.
 */
export interface CaptureRecord {
  guide: { id: string | number; workspaceId: string | number } | null;
  damaged?: boolean;
  name: string;
  target: { capture_target_type: number; target_id: number } | null;
  started: string;
  cut_off: boolean;
  steps: CaptureRecordStep[];
}

export interface CaptureState {
  recording: boolean;
  paused: boolean;
  capture: CaptureRecord | null;
}

export enum CaptureTargetType {
  Screen = 0,
  Window = 1,
}

/**
 * The core's own commands. Each sends its argument object as given and fails
 * with the core's error when the call is rejected; nothing retries.
 */
export class DesktopCommands {
  static async showWindow(window: QuorvelWindow): Promise<void> {
    await invoke('show_window', { window });
  }

  static async closeWindow(window: QuorvelWindow): Promise<void> {
    await invoke('close_window', { window });
  }

  static async hideWindow(window: QuorvelWindow): Promise<void> {
    await invoke('hide_window', { window });
  }

  static checkPermissions(): Promise<PermissionCheckResult> {
    return invoke<PermissionCheckResult>('check_permissions');
  }

  static requestPermission(permission: Permission): Promise<boolean> {
    return invoke<boolean>('request_permission', { permission });
  }

  static async openPermissionsSettings(permission: Permission): Promise<void> {
    await invoke('open_permission_settings', { permission });
  }

  /** JSON text of the window list. */
  static listWindows(withPreview: boolean): Promise<string> {
    return invoke<string>('list_windows', { withPreview });
  }

  /** JSON text of the screen list. */
  static listScreens(withPreview: boolean): Promise<string> {
    return invoke<string>('list_screens', { withPreview });
  }

  /** The only command whose keys are snake_case. */
  static startRecording(captureTargetType: CaptureTargetType, targetId: number): Promise<unknown> {
    return invoke('start_recording', { capture_target_type: captureTargetType, target_id: targetId });
  }

  static async stopRecording(): Promise<void> {
    await invoke('stop_recording');
  }

  static async pauseRecording(paused: boolean): Promise<void> {
    await invoke('pause_recording', { paused });
  }

  /** Where the core's recording stands, with the record of its capture. */
  static getCaptureState(): Promise<CaptureState | null> {
    return invoke<CaptureState | null>('get_capture_state');
  }

  /** The guide of the capture about to start; false while a capture that did not end waits. */
  static beginCapture(guide: CaptureRecord['guide'], name: string): Promise<boolean | null> {
    return invoke<boolean | null>('begin_capture', { guide, name });
  }

  /** The new guide of step files whose record could not be read; false when no such capture waits. */
  static adoptCapture(guide: NonNullable<CaptureRecord['guide']>, name: string): Promise<boolean | null> {
    return invoke<boolean | null>('adopt_capture', { guide, name });
  }

  /**
   * The capture waiting to be finished goes to `guide`, a guide of its own:
   * its old guide's upload marks are dropped. False when no such capture waits.
   */
  static moveCapture(guide: NonNullable<CaptureRecord['guide']>, name: string): Promise<boolean | null> {
    return invoke<boolean | null>('move_capture', { guide, name });
  }

  static async saveStepUpload(stepNum: number, marks: UploadMarks): Promise<void> {
    await invoke('save_step_upload', { stepNum, marks });
  }

  /** The capture is finished or discarded: the core drops its record and step files. */
  static async endCapture(): Promise<void> {
    await invoke('end_capture');
  }

  static async openUrl(url: string): Promise<void> {
    await invoke('open_url', { url });
  }

  /** For an address with a secret in it: the core hands the browser a private page that forwards there. */
  static async openUrlPrivately(url: string): Promise<void> {
    await invoke('open_url_privately', { url });
  }

  /** The stored secret, or null when none is stored. */
  static async getCredential(name: CredentialName): Promise<string | null> {
    return (await invoke<string | null>('get_credential', { name })) ?? null;
  }

  static async setCredential(name: CredentialName, value: string): Promise<void> {
    await invoke('set_credential', { name, value });
  }

  /**
   * Hands the tokens an earlier version left in web storage to the core; true
   * when it took them (only ever once, at the first start after that version).
   */
  static async takeWebStorageTokens(accessToken: string | null, refreshToken: string | null): Promise<boolean> {
    return (await invoke<boolean>('take_web_storage_tokens', { accessToken, refreshToken })) === true;
  }

  /** Removing a credential that is not stored is no failure. */
  static async deleteCredential(name: CredentialName): Promise<void> {
    await invoke('delete_credential', { name });
  }
}
