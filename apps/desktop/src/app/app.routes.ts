import { Routes } from '@angular/router';

import { AuthGuard } from './account/auth.guard';

/**
 * One route per window: the main window opens at the root (or "login"),
 * each secondary window is opened by the core at its own path. Only the
 * root asks for a signed-in user. Each page is loaded when its route is
 * first shown, so a window loads the code of its own page only.
 */
export const routes: Routes = [
  {
    path: '',
    loadComponent: () => import('./pages/main/main').then((m) => m.Main),
    pathMatch: 'full',
    canActivate: [AuthGuard],
  },
  { path: 'login', loadComponent: () => import('./pages/login/login').then((m) => m.Login) },
  {
    path: 'target-picker',
    loadComponent: () => import('./pages/target-picker/target-picker').then((m) => m.TargetPicker),
  },
  {
    path: 'recording-panel',
    loadComponent: () => import('./pages/recording-panel/recording-panel').then((m) => m.RecordingPanel),
  },
  {
    path: 'permissions-settings',
    loadComponent: () =>
      import('./pages/permissions-settings/permissions-settings').then((m) => m.PermissionsSettings),
  },
  { path: 'about', loadComponent: () => import('./pages/about/about').then((m) => m.About) },
];
