import { Directive } from '@angular/core';

import { invoke } from './bridge';

const INTERACTIVE = 'button, a, input, select, textarea, [role="button"]';

/**
 * Marks the area a frameless window is moved by: a primary-button press on
 * it (not on a control inside it) hands the move to the window manager.
 */
@Directive({
  selector: '[appDragRegion]',
  host: { 'data-drag-region': '', '(mousedown)': 'onPress($event)' },
})
export class DragRegion {
  protected onPress(event: MouseEvent): void {
    if (event.button !== 0 || event.detail > 1) return;
    if ((event.target as Element | null)?.closest(INTERACTIVE)) return;
    invoke('plugin:window|start_dragging', {}).catch(() => undefined);
  }
}
