import { Injectable } from '@angular/core';

import { isMainWindow } from '../core/bridge';

/**
 * The update checks. Created in every window; only the main window checks.
 * The checks themselves come with the updates-and-tray work; this holds the
 * place and the window rule.
 */
@Injectable({ providedIn: 'root' })
export class UpdateService {
  readonly active = isMainWindow();
}
