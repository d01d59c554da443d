import { ChangeDetectionStrategy, Component, inject, signal } from '@angular/core';

import { AboutService } from '../../updates/about.service';
import { ZV_UI } from '../../ui/zv-ui';

/** The version line and the button that copies the diagnostics and closes the window. */
@Component({
  selector: 'app-about',
  imports: [...ZV_UI],
  template: `
    <div class="rounded-lg bg-white p-6 text-center">
      <h1 class="sr-only">About Quorvel</h1>
      <div class="mx-auto flex h-[4rem] w-[10rem] items-center justify-center">
        <img src="assets/images/Groupe 1006.svg" alt="Quorvel" class="max-h-full max-w-full" />
      </div>
      <p class="version my-3 text-lg font-medium text-basic-700">{{ version() }}</p>
      <button zv-button zvType="primary" zvBlock (click)="copy()">Copy debug data</button>
    </div>
  `,
  changeDetection: ChangeDetectionStrategy.OnPush,
  host: { 'data-page': 'about', class: 'flex h-screen items-center justify-center bg-basic-100' },
})
export class About {
  readonly version = signal('');
  private readonly about = inject(AboutService);

  constructor() {
    this.about.getVersion().then(
      (line) => this.version.set(line),
      () => undefined, // the line stays empty
    );
  }

  /** Copies, then closes the window whether the copy worked or not. */
  async copy(): Promise<void> {
    await this.about.debugOutput();
    await this.about.closeAbout().catch(() => undefined);
  }
}
