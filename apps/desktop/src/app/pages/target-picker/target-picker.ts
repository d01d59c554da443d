import { ChangeDetectionStrategy, Component } from '@angular/core';

@Component({
  selector: 'app-target-picker',
  template: '<h1>Choose what to capture</h1>',
  changeDetection: ChangeDetectionStrategy.OnPush,
  host: { 'data-page': 'target-picker' },
})
export class TargetPicker {}
