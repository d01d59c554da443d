import { Component, inject } from '@angular/core';
import { RouterOutlet } from '@angular/router';

import { TrayService } from './updates/tray.service';
import { UpdateService } from './updates/update.service';

/** Root of every window: the router picks the page from the window's route. */
@Component({
  selector: 'app-root',
  imports: [RouterOutlet],
  template: '<router-outlet />',
  styles: `
    :host {
      display: block;
      overflow: hidden;
    }
  `,
})
export class App {
  // Every window creates both; they act only in the main window.
  protected readonly tray = inject(TrayService);
  protected readonly updates = inject(UpdateService);
}
