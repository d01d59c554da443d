import { EnvironmentProviders } from '@angular/core';

import { BaseAvatar } from './avatar/base-avatar';
import { ZvButton } from './button/button';
import { ZvCard } from './card/card';
import { ZvDivider } from './divider/divider';
import { ZvDropdownMenu, ZvDropdownMenuItem, ZvDropdownMenuTrigger } from './dropdown/dropdown-menu';
import { ZvIcon } from './icon/icon';
import { provideZvIcons } from './icon/icon-registry';
import { KIT_ICONS } from './icon/icons';
import { ZvLoader } from './loader/loader';
import { ZvProgressCircle } from './progress-circle/progress-circle';
import { ZvTooltip } from './tooltip/tooltip';

export { BaseAvatar } from './avatar/base-avatar';
export { ZvButton } from './button/button';
export type { ZvButtonType } from './button/button';
export { ZvCard } from './card/card';
export { ZvDivider } from './divider/divider';
export * from './dropdown/dropdown-menu';
export { ZvIcon } from './icon/icon';
export type { ZvSize } from './icon/icon';
export { ZvIconRegistry, provideZvIcons } from './icon/icon-registry';
export { KIT_ICONS, PAGE_ICONS } from './icon/icons';
export { ZvLoader } from './loader/loader';
export { NotificationsService } from './notifications/notifications.service';
export type { ZvNotification, ZvNotificationOptions, ZvNotificationType } from './notifications/notifications.service';
export { ZvProgressCircle } from './progress-circle/progress-circle';
export { ZvTooltip } from './tooltip/tooltip';

/** Everything a page template may use, for a standalone component's `imports`. */
export const ZV_UI = [
  ZvButton,
  ZvIcon,
  ZvLoader,
  ZvProgressCircle,
  ZvCard,
  ZvDivider,
  ZvDropdownMenuTrigger,
  ZvDropdownMenu,
  ZvDropdownMenuItem,
  ZvTooltip,
  BaseAvatar,
] as const;

/** The kit's application-wide set-up: its own icons. */
export function provideZvUi(): EnvironmentProviders[] {
  return [provideZvIcons(KIT_ICONS)];
}
