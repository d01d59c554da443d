import { ChangeDetectionStrategy, Component } from '@angular/core';

@Component({
  selector: 'app-recording-panel',
  template: '<h1>Recording</h1>',
  changeDetection: ChangeDetectionStrategy.OnPush,
  host: { 'data-page': 'recording-panel' },
})
export class RecordingPanel {}
