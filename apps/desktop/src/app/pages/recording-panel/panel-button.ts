import { NgTemplateOutlet } from '@angular/common';
import {
  ChangeDetectionStrategy,
  Component,
  TemplateRef,
  booleanAttribute,
  computed,
  input,
  output,
  signal,
} from '@angular/core';

import { ZvIcon, ZvTooltip } from '../../ui/zv-ui';
import type { ZvTooltipPosition } from '../../ui/tooltip/tooltip';

/** The recording panel's round button: an icon (or a template) with a tooltip. */
@Component({
  selector: 'kelvane-panel-button',
  imports: [NgTemplateOutlet, ZvIcon, ZvTooltip],
  template: `
    <div class="kelvane-panel-button" [zvTooltip]="tooltip()" [zvTooltipPositions]="tooltipPosition()">
      <button
        type="button"
        class="kelvane-panel-button__button"
        [disabled]="disabled()"
        [style.background-color]="background()"
        (mouseenter)="hovered.set(true)"
        (mouseleave)="hovered.set(false)"
        (click)="onClick()"
      >
        @if (iconTemplate(); as template) {
          <ng-container [ngTemplateOutlet]="template" />
        } @else {
          <zv-icon [zvName]="iconName()" zvWidth="16px" zvHeight="16px" [zvColor]="iconColor() || undefined" />
        }
      </button>
    </div>
  `,
  styles: `
    :host {
      display: inline-flex;
    }
    .kelvane-panel-button {
      display: inline-flex;
    }
    .kelvane-panel-button__button {
      display: flex;
      align-items: center;
      justify-content: center;
      box-sizing: border-box;
      width: 26px;
      height: 26px;
      padding: 10px;
      border: 0;
      border-radius: 9999px;
      cursor: pointer;
      transition-property: background-color, color, border-color;
      transition-duration: 0.15s;
      transition-timing-function: cubic-bezier(0.4, 0, 0.2, 1);
    }
    .kelvane-panel-button__button:disabled {
      opacity: 0.75;
      cursor: not-allowed;
    }
  `,
  changeDetection: ChangeDetectionStrategy.OnPush,
})
export class PanelButton {
  readonly icon = input<string | TemplateRef<unknown>>('');
  readonly iconColor = input('');
  readonly bgColor = input('');
  readonly bgColorHover = input('');
  readonly disabled = input(false, { transform: booleanAttribute });
  readonly tooltip = input('');
  readonly tooltipPosition = input<ZvTooltipPosition[]>(['left', 'right', 'top', 'bottom']);
  readonly clicked = output<void>();

  protected readonly hovered = signal(false);

  protected readonly iconTemplate = computed(() => {
    const icon = this.icon();
    return icon instanceof TemplateRef ? icon : null;
  });
  protected readonly iconName = computed(() => {
    const icon = this.icon();
    return typeof icon === 'string' ? icon : '';
  });
  protected readonly background = computed(() => {
    const hover = this.hovered() && !this.disabled() && this.bgColorHover();
    return (hover || this.bgColor()) || null;
  });

  protected onClick(): void {
    if (!this.disabled()) this.clicked.emit();
  }
}
