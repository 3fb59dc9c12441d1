export { ProductCard } from './product-card';
export { Banner } from './banner';
