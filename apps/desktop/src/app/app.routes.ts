import { Routes } from '@angular/router';

import { About } from './pages/about/about';
import { Login } from './pages/login/login';
import { Main } from './pages/main/main';
import { PermissionsSettings } from './pages/permissions-settings/permissions-settings';
import { RecordingPanel } from './pages/recording-panel/recording-panel';
import { TargetPicker } from './pages/target-picker/target-picker';

/**
 * One route per window: the main window opens at the root (or "login"),
 * each secondary window is opened by the core at its own path.
 */
export const routes: Routes = [
  { path: '', component: Main, pathMatch: 'full' },
  { path: 'login', component: Login },
  { path: 'target-picker', component: TargetPicker },
  { path: 'recording-panel', component: RecordingPanel },
  { path: 'permissions-settings', component: PermissionsSettings },
  { path: 'about', component: About },
];
