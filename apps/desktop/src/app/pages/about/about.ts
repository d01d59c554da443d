import { ChangeDetectionStrategy, Component } from '@angular/core';

@Component({
  selector: 'app-about',
  template: '<h1>About Quorvel</h1>',
  changeDetection: ChangeDetectionStrategy.OnPush,
  host: { 'data-page': 'about' },
})
export class About {}
