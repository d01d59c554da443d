import { Component } from '@angular/core';
import { RouterOutlet } from '@angular/router';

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
export class App {}
