import { ChangeDetectionStrategy, Component } from '@angular/core';

/** A white rounded block with a small shadow around its content. */
@Component({
  selector: 'zv-card',
  template: '<ng-content />',
  changeDetection: ChangeDetectionStrategy.OnPush,
  host: { class: 'zv-card' },
})
export class ZvCard {}
