import { Injectable } from '@angular/core';

import { isMainWindow } from '../core/bridge';

/**
 * The tray icon and its menu. Created in every window; only the main window
 * owns the tray, the others leave it alone. The tray itself comes with the
 * updates-and-tray work; this holds the place and the window rule.
 */
@Injectable({ providedIn: 'root' })
export class TrayService {
  readonly active = isMainWindow();
}
