import { ChangeDetectionStrategy, Component } from '@angular/core';

@Component({
  selector: 'app-main',
  template: '<h1>Quorvel</h1>',
  changeDetection: ChangeDetectionStrategy.OnPush,
  host: { 'data-page': 'main' },
})
export class Main {}
