import { ChangeDetectionStrategy, Component } from '@angular/core';

@Component({
  selector: 'app-permissions-settings',
  template: '<h1>Permissions</h1>',
  changeDetection: ChangeDetectionStrategy.OnPush,
  host: { 'data-page': 'permissions-settings' },
})
export class PermissionsSettings {}
