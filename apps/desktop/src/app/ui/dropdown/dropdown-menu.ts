import {
  ConnectedPosition,
  OverlayRef,
  PositionStrategy,
  createFlexibleConnectedPositionStrategy,
  createOverlayRef,
  createRepositionScrollStrategy,
} from '@angular/cdk/overlay';
import { TemplatePortal } from '@angular/cdk/portal';
import {
  ChangeDetectionStrategy,
  Component,
  DestroyRef,
  Directive,
  ElementRef,
  InjectionToken,
  Injector,
  TemplateRef,
  ViewContainerRef,
  booleanAttribute,
  effect,
  inject,
  input,
  output,
  signal,
  untracked,
} from '@angular/core';
import { Subscription } from 'rxjs';

import { cssLength, ZvIcon } from '../icon/icon';

/** The handle the trigger passes down to the menu's content. */
export class ZvDropdownMenuRef {
  constructor(private readonly closeMenu: () => void) {}

  close(): void {
    this.closeMenu();
  }
}

export const ZV_DROPDOWN_MENU_REF = new InjectionToken<ZvDropdownMenuRef>('ZV_DROPDOWN_MENU_REF');

export interface ZvDropdownMenuContext {
  $implicit: ZvDropdownMenuRef;
  close: () => void;
}

export type ZvDropdownTriggerType = 'click' | 'hover' | 'always' | 'never';

export type ZvDropdownPositionName = 'bottomRight' | 'topRight' | 'bottomLeft' | 'topLeft';

export const ZV_DROPDOWN_POSITIONS: Record<ZvDropdownPositionName, ConnectedPosition> = {
  bottomRight: { originX: 'end', originY: 'bottom', overlayX: 'end', overlayY: 'top' },
  topRight: { originX: 'end', originY: 'top', overlayX: 'end', overlayY: 'bottom' },
  bottomLeft: { originX: 'start', originY: 'bottom', overlayX: 'start', overlayY: 'top' },
  topLeft: { originX: 'start', originY: 'top', overlayX: 'start', overlayY: 'bottom' },
};

const DEFAULT_ORDER: ZvDropdownPositionName[] = ['bottomRight', 'topRight', 'bottomLeft', 'topLeft'];

/** Hover changes take effect this long after the pointer's last move in or out. */
const HOVER_DELAY_MS = 10;

/**
 * Opens the menu template given in `zvDropdownMenu` in a floating layer
 * attached to its element.
 */
@Directive({
  // eslint-disable-next-line @angular-eslint/directive-selector -- the trigger's attribute name is kebab-case in the templates that use it
  selector: '[zv-dropdown-menu-trigger]',
  exportAs: 'zvDropdownMenuTrigger',
  host: {
    '(click)': 'onClick($event)',
    '(mouseenter)': 'hover(true)',
    '(mouseleave)': 'hover(false)',
    '[attr.aria-expanded]': 'isOpen()',
    'aria-haspopup': 'menu',
  },
})
export class ZvDropdownMenuTrigger {
  readonly zvDropdownMenu = input.required<TemplateRef<ZvDropdownMenuContext>>();
  readonly zvTriggerType = input<ZvDropdownTriggerType>('click');
  readonly zvPosition = input<ZvDropdownPositionName | ConnectedPosition | undefined>(undefined);
  readonly zvCloseOnOutsideClick = input(true, { transform: booleanAttribute });
  readonly zvPositionStrategy = input<PositionStrategy | undefined>(undefined);
  readonly zvMinWidth = input<string | number | undefined>(undefined);
  readonly zvDropDownOpened = output<void>();

  readonly isOpen = signal(false);

  private readonly injector = inject(Injector);
  private readonly host: HTMLElement = inject(ElementRef).nativeElement;
  private readonly viewContainer = inject(ViewContainerRef);
  private overlayRef: OverlayRef | null = null;
  private overlaySubscriptions = new Subscription();
  private hoverTimer: ReturnType<typeof setTimeout> | undefined;
  private readonly menuRef = new ZvDropdownMenuRef(() => this.close());

  constructor() {
    effect(() => {
      const type = this.zvTriggerType();
      untracked(() => {
        if (type === 'always') this.open();
        if (type === 'never') this.close();
      });
    });
    inject(DestroyRef).onDestroy(() => {
      clearTimeout(this.hoverTimer);
      this.overlaySubscriptions.unsubscribe();
      this.overlayRef?.dispose();
      this.overlayRef = null;
    });
  }

  open(): void {
    if (this.isOpen() || this.zvTriggerType() === 'never') return;
    const overlayRef = this.createOverlay();
    const menuInjector = Injector.create({
      providers: [{ provide: ZV_DROPDOWN_MENU_REF, useValue: this.menuRef }],
      parent: this.injector,
    });
    const context: ZvDropdownMenuContext = { $implicit: this.menuRef, close: () => this.close() };
    overlayRef.attach(new TemplatePortal(this.zvDropdownMenu(), this.viewContainer, context, menuInjector));
    this.isOpen.set(true);
    this.zvDropDownOpened.emit();
  }

  close(): void {
    if (this.zvTriggerType() === 'always' && this.isOpen()) return;
    this.closeNow();
  }

  toggle(): void {
    if (this.isOpen()) this.close();
    else this.open();
  }

  protected onClick(event: MouseEvent): void {
    if (this.zvTriggerType() !== 'click') return;
    event.stopPropagation();
    this.toggle();
  }

  protected hover(inside: boolean): void {
    if (this.zvTriggerType() !== 'hover') return;
    clearTimeout(this.hoverTimer);
    this.hoverTimer = setTimeout(() => (inside ? this.open() : this.close()), HOVER_DELAY_MS);
  }

  private closeNow(): void {
    clearTimeout(this.hoverTimer);
    if (this.overlayRef?.hasAttached()) this.overlayRef.detach();
    this.isOpen.set(false);
  }

  private positions(): ConnectedPosition[] {
    const given = this.zvPosition();
    const first = typeof given === 'string' ? ZV_DROPDOWN_POSITIONS[given] : given;
    return [...(first ? [first] : []), ...DEFAULT_ORDER.map((name) => ZV_DROPDOWN_POSITIONS[name])];
  }

  private createOverlay(): OverlayRef {
    if (this.overlayRef) {
      this.overlayRef.updateSize({ minWidth: this.minWidth() });
      return this.overlayRef;
    }
    const positionStrategy =
      this.zvPositionStrategy() ??
      createFlexibleConnectedPositionStrategy(this.injector, this.host)
        .withPositions(this.positions())
        .withFlexibleDimensions(false)
        .withPush(false);
    const overlayRef = createOverlayRef(this.injector, {
      positionStrategy,
      scrollStrategy: createRepositionScrollStrategy(this.injector),
      minWidth: this.minWidth(),
      panelClass: 'zv-dropdown-menu-pane',
    });
    this.overlaySubscriptions.add(
      overlayRef.outsidePointerEvents().subscribe((event) => {
        if (event.type !== 'click') return;
        if (!this.zvCloseOnOutsideClick() || this.zvTriggerType() === 'always') return;
        event.stopPropagation();
        event.preventDefault();
        this.close();
      }),
    );
    this.overlaySubscriptions.add(overlayRef.detachments().subscribe(() => this.isOpen.set(false)));
    overlayRef.overlayElement.addEventListener('mouseenter', () => this.hover(true));
    overlayRef.overlayElement.addEventListener('mouseleave', () => this.hover(false));
    this.overlayRef = overlayRef;
    return overlayRef;
  }

  private minWidth(): string | number {
    return cssLength(this.zvMinWidth()) ?? this.host.getBoundingClientRect().width;
  }
}

/** The menu panel around the items. */
@Component({
  selector: 'zv-dropdown-menu',
  template: '<div class="zv-dropdown-menu__panel" role="menu"><ng-content /></div>',
  changeDetection: ChangeDetectionStrategy.OnPush,
  host: { class: 'zv-dropdown-menu' },
})
export class ZvDropdownMenu {}

/**
 * One row of the menu. A click emits `zvClick` and closes the menu, unless
 * the row is disabled (nothing happens) or has `zvManualClose` (it stays open).
 */
@Component({
  selector: 'zv-dropdown-menu-item',
  imports: [ZvIcon],
  template: `
    @if (zvIcon()) {
      <zv-icon class="zv-dropdown-menu-item__icon" [zvName]="zvIcon()!" />
    }
    @if (!zvOnlyIcon()) {
      <span class="zv-dropdown-menu-item__content"><ng-content /></span>
    }
  `,
  changeDetection: ChangeDetectionStrategy.OnPush,
  host: {
    class: 'zv-dropdown-menu-item',
    role: 'menuitem',
    '[class.zv-dropdown-menu-item--danger]': 'zvDanger()',
    '[class.zv-dropdown-menu-item--disabled]': 'zvDisabled()',
    '[attr.aria-disabled]': 'zvDisabled() || null',
    '(click)': 'onClick($event)',
  },
})
export class ZvDropdownMenuItem {
  readonly zvIcon = input<string | undefined>(undefined);
  readonly zvDanger = input(false, { transform: booleanAttribute });
  readonly zvDisabled = input(false, { transform: booleanAttribute });
  readonly zvManualClose = input(false, { transform: booleanAttribute });
  readonly zvOnlyIcon = input(false, { transform: booleanAttribute });
  readonly zvClick = output<MouseEvent>();

  private readonly menu = inject(ZV_DROPDOWN_MENU_REF, { optional: true });

  protected onClick(event: MouseEvent): void {
    if (this.zvDisabled()) {
      event.preventDefault();
      event.stopPropagation();
      return;
    }
    this.zvClick.emit(event);
    if (!this.zvManualClose()) this.menu?.close();
  }
}
