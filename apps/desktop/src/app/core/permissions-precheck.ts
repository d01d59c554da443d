import { DesktopCommands } from './desktop-commands';

/** False when either permission is "denied"; "granted" and "notNeeded" both pass. */
export async function permissionsPrecheck(): Promise<boolean> {
  const { accessibility, screenCapture } = await DesktopCommands.checkPermissions();
  return accessibility !== 'denied' && screenCapture !== 'denied';
}
