import { ChangeDetectionStrategy, Component, computed, inject } from '@angular/core';

import { UpdateService, UpdateState } from '../update.service';

const SHOWN: readonly UpdateState[] = ['updating', 'error', 'updated', 'elsewhere'];

/** The outcome of the update checks, for the page headers; silent while idle or checking. */
@Component({
  selector: 'app-update-status',
  template: `
    @if (shown()) {
      <span class="text-sm text-basic-500 leading-5">{{ updates.statusText() }}</span>
    }
  `,
  changeDetection: ChangeDetectionStrategy.OnPush,
})
export class UpdateStatus {
  protected readonly updates = inject(UpdateService);
  protected readonly shown = computed(() => SHOWN.includes(this.updates.status()));
}
