import { Routes } from '@angular/router';

import { AuthGuard } from './core/auth.guard';
import { About } from './pages/about/about';
import { Login } from './pages/login/login';
import { Main } from './pages/main/main';
import { PermissionsSettings } from './pages/permissions-settings/permissions-settings';
import { RecordingPanel } from './pages/recording-panel/recording-panel';
import { TargetPicker } from './pages/target-picker/target-picker';

/**
 * One route per window: the main window opens at the root (or "login"),
 * each secondary window is opened by the core at its own path. Only the
 * root asks for a signed-in user.
 */
export const routes: Routes = [
  { path: '', component: Main, pathMatch: 'full', canActivate: [AuthGuard] },
  { path: 'login', component: Login },
  { path: 'target-picker', component: TargetPicker },
  { path: 'recording-panel', component: RecordingPanel },
  { path: 'permissions-settings', component: PermissionsSettings },
  { path: 'about', component: About },
];
